// Page side of the shell's bridge. The shell injects this script into the
// page's main frame before the page's own scripts run, with BINDINGS
// replaced by the bound operations ({"App": ["Login", ...]}) and FRAME_TOKEN
// by a random text that every message carries: the shell answers no message
// without it, so no other frame can call.
//
// The page gets window.<object>.<method>(...args), each returning a Promise
// that resolves with the JSON result or rejects with the error text (a plain
// string), and window.shell.on/off/quit. When the host wants the user's word
// before quitting, quit() (and window.close()) makes the shell send the
// event "shell:confirm-quit" instead, and quit({ confirmed: true }) quits.
// The native side answers through
// window.__quorvaneBridge.settle(id, ok, value) and .event(name, payload).
(function () {
  'use strict';
  if (window.__quorvaneBridge) return;

  var bindings = /*BINDINGS*/;
  var frameToken = /*FRAME_TOKEN*/;
  var pending = new Map();   // call id -> {resolve, reject}
  var handlers = new Map();  // event name -> [handler, ...]
  var nextId = 1;

  function post(message) {
    message.frame = frameToken;
    window.webkit.messageHandlers.host.postMessage(JSON.stringify(message));
  }

  function call(object, method, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({ kind: 'call', id: id, object: object, method: method, args: args });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  Object.keys(bindings).forEach(function (object) {
    var target = {};
    bindings[object].forEach(function (method) {
      target[method] = function () {
        return call(object, method, Array.prototype.slice.call(arguments));
      };
    });
    window[object] = target;
  });

  function quit(options) {
    post({ kind: 'quit', confirmed: !!(options && options.confirmed === true) });
  }

  window.shell = {
    on: function (name, handler) {
      if (typeof handler !== 'function') return;
      var list = handlers.get(name);
      if (!list) handlers.set(name, list = []);
      list.push(handler);
    },
    off: function (name) {
      handlers.delete(name);
    },
    quit: quit
  };

  // The page's window.close() is a quit like shell.quit(): the user may
  // first have to confirm it. WebKit would otherwise close the window at
  // once, since a script may close a window whose history holds a single
  // page, as this one's always does. (A close that still reaches WebKit, from
  // another frame's close called on this window, lands on the shell's own
  // quit path too.)
  Object.defineProperty(window, 'close', {
    value: function close() { quit(); },
    writable: false, enumerable: true, configurable: false
  });

  // The page's uncaught errors and rejected promises go to the host, which
  // writes them in the installer log: a blank window then leaves a trace.
  // The host keeps only the first ones of a page load; the page stops
  // sending soon after, so a loop that throws costs nothing.
  var errorsSent = 0;
  function reportError(text, source, line, column) {
    if (errorsSent > 20) return;
    errorsSent++;
    try {
      post({ kind: 'error', message: String(text).slice(0, 1000), source: String(source || '').slice(0, 500),
        line: Math.max(0, Math.floor(Number(line) || 0)), column: Math.max(0, Math.floor(Number(column) || 0)) });
    } catch (e) {
      // No host to tell.
    }
  }
  window.addEventListener('error', function (event) {
    // A resource that failed to load also fires here, without a message.
    if (!event || typeof event.message !== 'string') return;
    reportError(event.message, event.filename, event.lineno, event.colno);
  });
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event ? event.reason : undefined;
    var text = reason && typeof reason === 'object' && reason.message ? reason.message : reason;
    reportError('promessa rejeitada sem tratamento: ' + String(text), '', 0, 0);
  });

  // The page is the whole application: a right-click opens a menu only over
  // a text field (to edit) or over selected text (to copy). Elsewhere WebKit
  // would open one with nothing left in it once the window has dropped
  // reload and navigation.
  document.addEventListener('contextmenu', function (event) {
    var target = event.target;
    var editable = !!target && (target.isContentEditable === true ||
      target.nodeName === 'INPUT' || target.nodeName === 'TEXTAREA');
    var selected = !!window.getSelection && String(window.getSelection()) !== '';
    if (!editable && !selected) event.preventDefault();
  }, true);

  Object.defineProperty(window, '__quorvaneBridge', {
    value: Object.freeze({
      settle: function (id, ok, value) {
        var call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(value);
      },
      event: function (name, payload) {
        var list = handlers.get(name);
        if (!list) return;
        // A failing handler must not keep the others from their event; its
        // error still reaches the console.
        list.slice().forEach(function (handler) {
          try {
            handler(payload);
          } catch (e) {
            setTimeout(function () { throw e; });
          }
        });
      }
    })
  });
})();
