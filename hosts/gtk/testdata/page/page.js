// Records what the window delivers, for the window test to read back.
window.received = [];
window.host.on('test:event', (payload) => window.received.push(payload));
