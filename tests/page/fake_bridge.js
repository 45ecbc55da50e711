// A stand-in for the bridge the shell injects before the page's scripts:
// window.App.* (one Promise per call) and window.shell.on/off/quit.
//
// Every App call is recorded in window.__fake.calls with its arguments and
// stays pending until the test settles it, unless an automatic answer was
// configured for that method. SystemCheck (a supported Mac) and RestartClient
// (true) answer at once unless the test configures them otherwise: null
// leaves their calls pending, { absent: true } leaves any method out of
// window.App, as on an older host. Installed with page.addInitScript, so it
// runs before the page's own script, as the real bridge does.
(function (config) {
  var DEFAULT_AUTO = {
    SystemCheck: { value: { supported: true, macos_version: '14.5', client_release: '1.4.9',
      minimum_macos: '10.14', message: '' } },
    RestartClient: { value: true }
  };
  var auto = {};
  var configured = (config && config.auto) || {};
  Object.keys(DEFAULT_AUTO).forEach(function (m) { auto[m] = DEFAULT_AUTO[m]; });
  Object.keys(configured).forEach(function (m) { auto[m] = configured[m]; });

  var fake = {
    calls: [],      // { method, args, settled }
    handlers: {},   // event name -> [handler]
    quitCount: 0,
    quits: [],      // the argument of each shell.quit() call (null: none)
    auto: auto,     // method -> { value } | { error } | { absent: true } | null
    settle: function (index, ok, value) {
      var call = fake.calls[index];
      if (!call || call.settled) throw new Error('no pending call #' + index);
      call.settled = true;
      if (ok) call.resolve(value); else call.reject(value);
    },
    // Settles the oldest pending call of a method.
    answer: function (method, ok, value) {
      for (var i = 0; i < fake.calls.length; i++) {
        if (fake.calls[i].method === method && !fake.calls[i].settled) {
          fake.settle(i, ok, value);
          return;
        }
      }
      throw new Error('no pending ' + method + ' call');
    },
    emit: function (name, payload) {
      (fake.handlers[name] || []).slice().forEach(function (h) { h(payload); });
    },
    argsOf: function (method) {
      return fake.calls.filter(function (c) { return c.method === method; })
        .map(function (c) { return c.args; });
    }
  };

  function bound(method) {
    return function () {
      var args = Array.prototype.slice.call(arguments);
      return new Promise(function (resolve, reject) {
        var call = { method: method, args: args, settled: false, resolve: resolve, reject: reject };
        fake.calls.push(call);
        var auto = fake.auto[method];
        if (auto) {
          call.settled = true;
          if ('error' in auto) reject(auto.error); else resolve(auto.value);
        }
      });
    };
  }

  window.__fake = fake;
  window.App = {};
  ['Login', 'FetchGroups', 'CheckExisting', 'GetVersion', 'StartInstall', 'PrivacyPermissions',
    'OpenPrivacyPane', 'RetryRegistration', 'SystemCheck', 'RestartClient', 'LoginAgain', 'ShowLog'].forEach(function (method) {
    if (!(auto[method] && auto[method].absent)) window.App[method] = bound(method);
  });
  window.shell = {
    on: function (name, handler) { (fake.handlers[name] = fake.handlers[name] || []).push(handler); },
    off: function (name) { delete fake.handlers[name]; },
    quit: function (options) {
      fake.quitCount++;
      fake.quits.push(options === undefined ? null : options);
    }
  };
})
