// A TLS front for a peer that serves plain HTTP on 127.0.0.1: it accepts TLS connections with the
// given certificate and key and relays each one, byte for byte and both ways, to the target port.
//   node tls-front.mjs --cert PEM --key PEM --target PORT
// Ready line (from loopback-only.mjs): "peer listening on 127.0.0.1:PORT".
import './loopback-only.mjs';

import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

const target = Number(option('--target'));
const server = tls.createServer(
  { cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) },
  (client) => {
    const upstream = net.connect(target, '127.0.0.1');
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close).on('close', close);
    upstream.on('error', close).on('close', close);
    client.pipe(upstream).pipe(client);
  });
server.listen(0);
