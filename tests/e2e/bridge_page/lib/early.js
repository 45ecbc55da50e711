// Runs in <head>, before the body exists: the bridge must already be there.
window.bridgeAtHeadTime = typeof window.App === 'object' && typeof window.App.Echo === 'function' &&
  typeof window.shell === 'object' && typeof window.shell.on === 'function';
