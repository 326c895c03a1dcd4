// The conversion worker. Its text follows the module's (createTalvinorModule) in the page, which
// starts it from a Blob URL. One conversion at a time: the page sends
//   {type: 'convert', id, name, outputName, bytes, args}
// and gets back each console line as it is printed,
//   {type: 'line', id, stream: 'out' | 'err', text, end: '\r' | '\n'},
// then {type: 'done', id, status, output, console, errors, millis}. Cancelling ends the worker.
'use strict';

const kFolder = '/run';
let talvinor = null;
const waiting = [];
let current = null;  // the conversion whose console lines are being collected

// The console, byte by byte: a line is sent when its carriage return or line feed comes, as a
// terminal would show it.
function consoleSink(stream) {
  let bytes = [];
  return (code) => {
    if (code === null || code === undefined) return;
    if (code !== 13 && code !== 10) {
      bytes.push(code);
      return;
    }
    const text = new TextDecoder().decode(new Uint8Array(bytes));
    bytes = [];
    if (current === null) return;
    const end = code === 13 ? '\r' : '\n';
    current[stream === 'out' ? 'console' : 'errors'] += text + end;
    postMessage({type: 'line', id: current.id, stream, text, end});
  };
}

function removeFolder(fs) {
  try {
    for (const name of fs.readdir(kFolder)) {
      if (name !== '.' && name !== '..') fs.unlink(kFolder + '/' + name);
    }
  } catch (missing) {
    // nothing was left
  }
}

// Calls talvinor_main with the command line's arguments, made in the module's memory.
function callMain(args) {
  const argv = ['talvinor', ...args];
  const pointers = argv.map((arg) => {
    const size = talvinor.lengthBytesUTF8(arg) + 1;
    const at = talvinor._malloc(size);
    talvinor.stringToUTF8(arg, at, size);
    return at;
  });
  const table = talvinor._malloc(4 * (pointers.length + 1));
  pointers.forEach((at, i) => {
    talvinor.HEAPU32[(table >> 2) + i] = at;
  });
  talvinor.HEAPU32[(table >> 2) + pointers.length] = 0;
  try {
    return talvinor._talvinor_main(argv.length, table);
  } finally {
    pointers.forEach((at) => talvinor._free(at));
    talvinor._free(table);
  }
}

function convert(request) {
  const fs = talvinor.FS;
  removeFolder(fs);
  current = {id: request.id, console: '', errors: ''};
  // The bytes came as the page's copy: the file system keeps them as they are.
  const input = new Uint8Array(request.bytes);
  fs.createDataFile(kFolder, request.name, input, true, true, true);
  const outputName = request.outputName;
  const started = performance.now();
  let status = 1;
  try {
    status = callMain([...request.args, '--', request.name, outputName]);
  } catch (failure) {
    current.errors += 'talvinor: ' + String(failure) + '\n';
    status = 70;
  }
  const millis = performance.now() - started;
  let output = null;
  if (status === 0) {
    try {
      output = fs.readFile(kFolder + '/' + outputName).buffer;
    } catch (missing) {
      output = null;
    }
  }
  const done = {
    type: 'done',
    id: request.id,
    status,
    output,
    console: current.console,
    errors: current.errors,
    millis,
  };
  current = null;
  removeFolder(fs);
  postMessage(done, output ? [output] : []);
}

self.onmessage = (event) => {
  if (event.data.type !== 'convert') return;
  if (talvinor === null) {
    waiting.push(event.data);
  } else {
    convert(event.data);
  }
};

createTalvinorModule({stdout: consoleSink('out'), stderr: consoleSink('err')}).then((module) => {
  talvinor = module;
  talvinor.FS.mkdir(kFolder);
  talvinor.FS.chdir(kFolder);
  postMessage({type: 'ready'});
  while (waiting.length > 0) convert(waiting.shift());
});
