// A TCP relay on 127.0.0.1 in a process of its own, for links that stall:
//   node tcp-relay.mjs TARGET_PORT
// prints the port it listens on, then passes every connection on to
// 127.0.0.1:TARGET_PORT. Stopped with SIGSTOP it passes nothing on, as a link
// that stalls; SIGCONT lets it go on.
import net from 'node:net';

const target = Number(process.argv[2]);
const server = net.createServer((client) => {
  const upstream = net.connect(target, '127.0.0.1');
  client.pipe(upstream);
  upstream.pipe(client);
  client.on('error', () => upstream.destroy());
  upstream.on('error', () => client.destroy());
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
