// The conversion worker. Its text follows the module's (createTalvinorModule) in the page, which
// starts it from a Blob URL. One conversion at a time: the page sends
//   {type: 'convert', id, name, outputName, bytes, args, palette}
// (palette: null, or {name, bytes} of a GIF that args name as kPaletteFolder/name)
// and gets back each console line as it is printed,
//   {type: 'line', id, stream: 'out' | 'err', text, end: '\r' | '\n'},
// then {type: 'done', id, status, output, frames, console, errors, millis}: with --frames,
// frames is every frame's file, [{name, bytes}] in their order, and output the first's bytes. Cancelling ends the worker.
'use strict';

const kFolder = '/run';
const kPaletteFolder = '/palette';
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

function removeFolder(fs, folder) {
  try {
    for (const name of fs.readdir(folder)) {
      if (name !== '.' && name !== '..') fs.unlink(folder + '/' + name);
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
  removeFolder(fs, kFolder);
  removeFolder(fs, kPaletteFolder);
  current = {id: request.id, console: '', errors: ''};
  if (request.palette) {
    fs.createDataFile(kPaletteFolder, request.palette.name, new Uint8Array(request.palette.bytes),
                      true, false, false);
  }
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
  let frames = null;
  if (status === 0 && request.args.includes('--frames')) {
    // NAME-flat.1.gif, NAME-flat.2.gif, ...: every file the run left beside the input.
    const stem = outputName.replace(/\.gif$/, '') + '.';
    frames = fs.readdir(kFolder)
        .filter((name) => name.startsWith(stem) && name !== request.name)
        .sort((a, b) => a.localeCompare(b, 'en', {numeric: true}))
        .map((name) => ({name, bytes: fs.readFile(kFolder + '/' + name).buffer}));
    output = frames.length > 0 ? frames[0].bytes.slice(0) : null;
  } else if (status === 0) {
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
    frames,
    console: current.console,
    errors: current.errors,
    millis,
  };
  current = null;
  removeFolder(fs, kFolder);
  removeFolder(fs, kPaletteFolder);
  const moved = output ? [output] : [];
  if (frames) moved.push(...frames.map((frame) => frame.bytes));
  postMessage(done, moved);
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
  talvinor.FS.mkdir(kPaletteFolder);
  talvinor.FS.chdir(kFolder);
  postMessage({type: 'ready'});
  while (waiting.length > 0) convert(waiting.shift());
});
