// Holds every server a peer starts to 127.0.0.1, whatever address its own code asks for, and
// prints the address it really bound, so that a test can wait for that line and learn the port.
import net from 'node:net';

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const first = args[0];
  if (first !== null && typeof first === 'object') {
    args[0] = { ...first, host: '127.0.0.1' };
  } else if (typeof first === 'string' && Number.isNaN(Number(first))) {
    // A local socket path reaches nothing off this machine.
  } else {
    const callback = typeof args[args.length - 1] === 'function' ? args[args.length - 1] : undefined;
    args = callback ? [first, '127.0.0.1', callback] : [first, '127.0.0.1'];
  }
  this.once('listening', () => {
    const address = this.address();
    if (address !== null && typeof address === 'object')
      console.log(`peer listening on ${address.address}:${address.port}`);
  });
  return listen.apply(this, args);
};
