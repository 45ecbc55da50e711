// Collects every event it receives, so a test can read them back.
window.received = [];
window.record = function (name) {
  window.shell.on(name, function (payload) { window.received.push([name, payload]); });
};
