// Records what the window delivers, for the window test to read back.
window.received = [];
window.shell.on('test:event', (payload) => window.received.push(payload));
