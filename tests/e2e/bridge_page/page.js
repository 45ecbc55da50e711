// Collects every event it receives, so a test can read them back.
window.received = [];
// Tells the host once the page has loaded (a test that ends the page's
// process waits for the next page this way).
window.addEventListener("load", function () { window.App.PageLoaded(); });
window.record = function (name) {
  window.shell.on(name, function (payload) { window.received.push([name, payload]); });
};
