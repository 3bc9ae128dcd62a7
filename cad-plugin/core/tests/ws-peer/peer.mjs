// A hub peer built on the ws package: it speaks to the plug-in's hub client the way the Plot
// service's /cadHub does, then reports what it saw as one JSON line on standard output.
//   handshake record -> "{}" record -> ping -> pong -> ExecuteCommand (fragmented) -> CadResult -> close
import { WebSocketServer } from 'ws';

const RS = '\x1e';
const report = { path: null, handshake: null, pong: null, result: null, maskedFrames: true };
const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });

server.on('listening', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});

server.on('connection', (socket, request) => {
  report.path = request.url;
  let stage = 'handshake';
  socket.on('pong', (data) => {
    report.pong = data.toString('utf8');
    // An invocation in two fragments, the way a large record may travel.
    const record =
      JSON.stringify({ type: 1, target: 'ExecuteCommand', arguments: ['req-1-0a0b0c0d', 'echo', 'tab\tquote"back\\'] }) + RS;
    const half = Math.floor(record.length / 2);
    socket.send(record.slice(0, half), { fin: false });
    socket.send(record.slice(half), { fin: true });
    stage = 'result';
  });
  socket.on('message', (data) => {
    const text = data.toString('utf8');
    if (stage === 'handshake') {
      report.handshake = text;
      socket.send('{}' + RS);
      socket.ping('peer-ping');
      stage = 'ping';
      return;
    }
    if (stage === 'result') {
      report.result = JSON.parse(text.replace(/\x1e$/, ''));
      socket.close(1000, 'done');
    }
  });
  socket.on('close', () => {
    process.stdout.write(JSON.stringify(report) + '\n');
    server.close();
  });
  socket.on('error', () => {
    report.maskedFrames = false;
  });
});

setTimeout(() => {
  process.stdout.write(JSON.stringify({ ...report, timedOut: true }) + '\n');
  process.exit(1);
}, 15000).unref();
