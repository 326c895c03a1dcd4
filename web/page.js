// The page: picks and drops GIFs, turns the controls into the command line's options, converts
// each file in the worker (one at a time, in the order given), and shows the original beside the
// converted picture, with what the program said in the page's own words.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const fileInput = $('file-input');
  const dropZone = $('drop-zone');
  const frameSlider = $('frame');
  const frameValue = $('frame-value');
  const compactBox = $('compact');
  const framesBox = $('frames-all');
  const colorsField = $('colors');
  const paletteSelect = $('palette');
  const paletteFileField = $('palette-file-field');
  const paletteFileInput = $('palette-file');
  const ditherSelect = $('dither');
  const backgroundBox = $('background-set');
  const backgroundInput = $('background');
  const cropBox = $('crop-set');
  const cropFields = ['crop-x', 'crop-y', 'crop-w', 'crop-h'].map($);
  const sizeSelect = $('size');
  const sizeFields = [$('size-width'), $('size-height')];
  const filterSelect = $('filter');
  const commandLine = $('command-line');
  const convertButton = $('convert');
  const cancelButton = $('cancel');
  const downloadAllButton = $('download-all');
  const clearButton = $('clear');
  const progressBar = $('progress');
  const statusLine = $('status');
  const fileList = $('files');

  // The canvas is one byte a pixel of the screen, held in this tab's memory; in render mode, a
  // file whose tables hold more colours than one table can widens it to three bytes a pixel, and a
  // disposal 3 keeps the image it restores behind the screen (see canvasBytes). The page lets one
  // conversion hold a quarter of the memory the browser says the device has (a browser that does
  // not say is taken to have 4 GB), and never more than 4 GiB.
  const kGiB = 1024 * 1024 * 1024;
  const deviceGiB = typeof navigator.deviceMemory === 'number' ? navigator.deviceMemory : 4;
  const canvasLimit = Math.min(4 * kGiB, Math.floor((deviceGiB * kGiB) / 4));
  // Larger pictures are converted but not shown: the browser would hold four bytes a pixel for
  // each of them.
  const kPreviewPixels = 40 * 1000 * 1000;

  const numberFormat = new Intl.NumberFormat('en');
  const count = (n) => numberFormat.format(n);
  const megabytes = (bytes) => count(Math.ceil(bytes / 1e6)) + ' MB';
  // Where the worker keeps a palette GIF, beside the folder of the file converted.
  const kPaletteFolder = '/palette';

  let entries = [];  // {id, file, bytes, scan, state, element, parts, output, outputUrl, ...}
  let nextId = 1;
  let worker = null;
  let workerUrl = null;
  let running = null;  // the entry being converted
  let batch = null;  // {entries, done}
  let paletteFile = null;  // {name, bytes}: the GIF whose colour table is the palette

  // ---- The worker ----

  function startWorker() {
    if (workerUrl === null) {
      const source = $('worker-source').textContent;
      workerUrl = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    }
    worker = new Worker(workerUrl);
    worker.onmessage = (event) => onWorkerMessage(event.data);
    // A worker that fails while it converts is replaced, and the next file goes on; one that
    // fails before converting anything is not started again and again.
    worker.onerror = (event) => {
      event.preventDefault();
      if (running === null) {
        statusLine.textContent = 'The converter did not start: ' + event.message;
        return;
      }
      finishEntry(running, {status: 70, console: '', errors: String(event.message), output: null});
      restartWorker();
      convertNext();
    };
  }

  function restartWorker() {
    if (worker !== null) worker.terminate();
    startWorker();
  }

  function onWorkerMessage(message) {
    if (message.type === 'ready') return;
    if (running === null || message.id !== running.id) return;
    if (message.type === 'line') {
      followLine(running, message.text);
    } else if (message.type === 'done') {
      const entry = running;
      finishEntry(entry, message);
      if (message.status === 70) restartWorker();  // the module stopped: a fresh one takes over
      convertNext();
    }
  }

  // ---- Options ----

  function renderChosen() {
    return document.querySelector('input[name="mode"]:checked').value === 'render';
  }

  // A background colour implies render mode, as on the command line.
  function renderMode() {
    return renderChosen() || backgroundBox.checked || framesBox.checked;
  }

  // The palette as --palette takes it: a built-in's name, the picked file's name, or '' for none
  // (also while no file is picked yet).
  function chosenPalette() {
    if (paletteSelect.value !== 'file') return paletteSelect.value;
    return paletteFile === null ? '' : paletteFile.name;
  }

  // The last position of the slider stands for "after the last image" (plain -r).
  function chosenFrame() {
    const value = Number(frameSlider.value);
    return value >= Number(frameSlider.max) ? 0 : value;
  }

  // The options as the command line takes them. The worker is given the same, with a palette
  // file's name replaced by where it keeps that file (kPaletteFolder).
  function optionArgs(forWorker = false) {
    const args = [];
    if (framesBox.checked) {
      args.push('--frames', 'all');  // implies render mode; one file a frame
    } else if (renderMode()) {
      const frame = chosenFrame();
      if (frame > 0) {
        args.push('--frame', String(frame));
      } else if (renderChosen()) {
        args.push('-r');
      }
    }
    if (compactBox.checked) args.push('-c');
    // --palette and --colors are refused together: a palette leaves the number of colours out.
    const palette = chosenPalette();
    if (palette !== '') {
      const file = paletteSelect.value === 'file';
      args.push('--palette', file && forWorker ? kPaletteFolder + '/' + palette : palette);
    } else if (colorsField.value.trim() !== '') {
      args.push('--colors', colorsField.value.trim());
    }
    if (ditherSelect.value !== 'fs') args.push('--dither=' + ditherSelect.value);
    if (backgroundBox.checked) args.push('--background', backgroundInput.value);
    args.push(...displayArgs());
    return args;
  }

  // The crop, the change of size and its filter. A side left empty is '_' (--resize works it out
  // to keep the aspect); what the program does not take, it refuses with its own line.
  function displayArgs() {
    const args = [];
    const number = (field) => field.value.trim();
    if (cropBox.checked) {
      const [x, y, w, h] = cropFields.map(number);
      args.push('--crop', x + ',' + y + ',' + w + 'x' + h);
    }
    if (sizeSelect.value !== '') {
      const [w, h] = sizeFields.map((field) => number(field) || '_');
      args.push('--' + sizeSelect.value, w + 'x' + h);
      if (filterSelect.value !== 'lanczos') args.push('--filter', filterSelect.value);
    }
    return args;
  }

  // An argument as a shell would need it typed: '#336699' would begin a comment.
  function shellWord(arg) {
    return /^[\w@%+=:,.\/-]+$/.test(arg) ? arg : "'" + arg.replace(/'/g, "'\\''") + "'";
  }

  function showOptions() {
    frameSlider.disabled = !renderMode() || framesBox.checked;
    colorsField.disabled = paletteSelect.value !== '';
    paletteFileField.hidden = paletteSelect.value !== 'file';
    backgroundInput.disabled = !backgroundBox.checked;
    for (const field of cropFields) field.disabled = !cropBox.checked;
    for (const field of sizeFields) field.disabled = sizeSelect.value === '';
    // The filter only matters where the size changes.
    filterSelect.disabled = sizeSelect.value === '';
    const frame = chosenFrame();
    const text = frame === 0 ? 'after the last image' : 'after image ' + frame;
    frameValue.textContent = text;
    frameSlider.setAttribute('aria-valuetext', text);
    commandLine.textContent =
        ['talvinor', ...optionArgs().map(shellWord), 'OLD.GIF', 'NEW.GIF'].join(' ');
  }

  // The slider reaches one past the most images any file has: that last step is "the last".
  function fitFrameSlider() {
    const wasLast = chosenFrame() === 0;
    const most = entries.reduce((m, entry) => Math.max(m, entry.scan.images), 1);
    frameSlider.max = String(most + 1);
    if (wasLast) frameSlider.value = frameSlider.max;
    showOptions();
  }

  function onOptionsChanged() {
    showOptions();
    if (entries.length > 0) convertAll();
  }

  // ---- Files ----

  function outputName(name) {
    const stem = name.replace(/\.[^.]*$/, '');
    return (stem === '' ? name : stem) + '-flat.gif';
  }

  // A small picture is shown two, three or four times its size, pixels kept square, so that its
  // pixels can be told apart.
  function showPicture(image, url, alt) {
    image.alt = alt;
    image.addEventListener('load', () => {
      const scale = Math.min(4, Math.floor(320 / Math.max(image.naturalWidth, image.naturalHeight)));
      if (scale > 1) image.style.width = image.naturalWidth * scale + 'px';
    }, {once: true});
    image.src = url;
  }

  function makeElement(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function describeOriginal(entry) {
    const scan = entry.scan;
    const parts = [count(entry.file.size) + ' bytes'];
    if (scan.gif) {
      parts.unshift(scan.width + ' × ' + scan.height);
      parts.push(scan.images === 1 ? '1 image' : count(scan.images) + ' images');
    }
    return 'Original: ' + parts.join(', ');
  }

  function addFiles(files) {
    const added = [];
    for (const file of files) {
      const entry = {id: nextId++, file, bytes: null, scan: null, state: 'waiting', output: null};
      added.push(entry);
    }
    return Promise.all(
        added.map((entry) => entry.file.arrayBuffer().then((buffer) => {
          entry.bytes = buffer;
          entry.scan = GifScan.scan(new Uint8Array(buffer));
        }, () => {
          entry.scan = GifScan.scan(new Uint8Array(0));  // gone, or not allowed to be read
        }))).then(() => {
      for (const entry of added) {
        entry.element = buildEntry(entry);
        fileList.append(entry.element);
        entries.push(entry);
      }
      fitFrameSlider();
      convertAdded(added);
    });
  }

  function buildEntry(entry) {
    const item = makeElement('li', 'file');
    item.dataset.state = entry.state;
    const heading = makeElement('h3', '', entry.file.name);
    const state = makeElement('p', 'state', 'Waiting.');
    const pictures = makeElement('div', 'pictures');
    const original = makeElement('figure', 'original');
    const originalCaption = makeElement('figcaption', '', describeOriginal(entry));
    const converted = makeElement('figure', 'converted');
    const convertedCaption = makeElement('figcaption', '', 'Converted: not yet.');
    if (entry.scan.gif && entry.scan.width * entry.scan.height <= kPreviewPixels) {
      const image = makeElement('img');
      entry.originalUrl = URL.createObjectURL(entry.file);
      showPicture(image, entry.originalUrl, entry.file.name + ' as this browser plays it');
      original.append(image);
    } else {
      original.append(makeElement('p', 'no-preview', entry.scan.gif ?
          'Too large to show here (more than ' + count(kPreviewPixels / 1e6) + ' megapixels).' :
          'Not shown: it does not begin as a GIF does.'));
    }
    original.append(originalCaption);
    converted.append(convertedCaption);
    pictures.append(original, converted);
    const messages = makeElement('ul', 'messages');
    const download = makeElement('button', 'download', 'Download ' + outputName(entry.file.name));
    download.type = 'button';
    download.disabled = true;
    download.addEventListener('click', () => downloadEntry(entry));
    const details = makeElement('details', 'console');
    details.append(makeElement('summary', '', 'What the program printed'),
                   makeElement('pre', ''));
    item.append(heading, state, pictures, messages, download, details);
    entry.parts = {state, converted, convertedCaption, messages, download, details};
    return item;
  }

  function setState(entry, state, text) {
    entry.state = state;
    entry.element.dataset.state = state;
    entry.parts.state.textContent = text;
  }

  function clearResult(entry) {
    if (entry.outputUrl) URL.revokeObjectURL(entry.outputUrl);
    entry.output = null;
    entry.outputUrl = null;
    entry.frames = null;
    entry.parts.download.textContent = 'Download ' + outputName(entry.file.name);
    entry.parts.converted.querySelector('img')?.remove();
    entry.parts.converted.querySelector('.no-preview')?.remove();
    entry.parts.convertedCaption.textContent = 'Converted: not yet.';
    entry.parts.messages.replaceChildren();
    entry.parts.download.disabled = true;
    entry.parts.details.querySelector('pre').textContent = '';
    delete entry.element.dataset.millis;
  }

  // ---- Converting ----

  function convertAll() {
    if (running !== null) cancel(false);
    batch = {entries: entries.slice(), done: 0};
    for (const entry of batch.entries) {
      clearResult(entry);
      setState(entry, 'waiting', 'Waiting.');
    }
    updateButtons();
    convertNext();
  }

  // New files join the batch under way, or make one of their own: the files converted already
  // keep their outputs.
  function convertAdded(added) {
    if (batch === null) batch = {entries: [], done: 0};
    batch.entries.push(...added);
    updateButtons();
    if (running === null) convertNext();
  }

  function convertNext() {
    running = null;
    while (batch !== null && batch.done < batch.entries.length) {
      const entry = batch.entries[batch.done];
      if (!entries.includes(entry)) {
        batch.done += 1;
        continue;
      }
      if (entry.bytes === null) {
        setState(entry, 'failed', 'Not converted: this browser could not read the file.');
        batch.done += 1;
        continue;
      }
      if (refuseLarge(entry)) {
        batch.done += 1;
        continue;
      }
      running = entry;
      entry.progress = {fill: 0, images: 0, encode: 0, imageTotal: imagesToPaint(entry)};
      setState(entry, 'converting', 'Converting…');
      entry.args = optionArgs();
      const bytes = entry.bytes.slice(0);
      const palette = paletteSelect.value === 'file' && paletteFile !== null ?
          {name: paletteFile.name, bytes: paletteFile.bytes.slice(0)} :
          null;
      worker.postMessage({
        type: 'convert',
        id: entry.id,
        name: entry.file.name,
        outputName: outputName(entry.file.name),
        bytes,
        args: optionArgs(true),
        palette,
      }, [bytes]);
      showProgress();
      updateButtons();
      return;
    }
    if (batch !== null) {
      const failed = batch.entries.filter((entry) => entry.state === 'failed').length;
      const done = batch.entries.filter((entry) => entry.state === 'done').length;
      statusLine.textContent = done + (done === 1 ? ' file' : ' files') + ' converted' +
          (failed > 0 ? ', ' + failed + ' not.' : '.');
      progressBar.value = progressBar.max;
      batch = null;
    }
    updateButtons();
  }

  // The most memory the canvas may take. Only render mode saves areas for disposal 3 and widens
  // the canvas to colours: the widening writes a new file of three bytes a pixel while the old one
  // of one byte is still there, whence four. A background colour of the user's may be one colour
  // more than the tables hold.
  function canvasBytes(scan) {
    const pixels = scan.width * scan.height;
    if (!renderMode()) return pixels;
    const colours = scan.colours + (backgroundBox.checked ? 1 : 0);
    return (pixels + scan.savedPixels) * (colours > 256 ? 4 : 1);
  }

  // Said before trying: a screen whose canvas would need more memory than this page may use.
  function refuseLarge(entry) {
    const scan = entry.scan;
    const bytes = canvasBytes(scan);
    if (!scan.gif || bytes <= canvasLimit) return false;
    setState(entry, 'failed', 'Not converted: the screen is too large for this browser.');
    addMessage(entry, 'error',
               'Its screen is ' + scan.width + ' × ' + scan.height + ' pixels: the canvas would ' +
                   'need ' + megabytes(bytes) + ' of memory, more than the ' +
                   megabytes(canvasLimit) + ' this page lets one conversion use in this browser ' +
                   '(a quarter of the ' + deviceGiB + ' GB of memory it reports). The command-' +
                   'line talvinor converts it, with the canvas in a file on disk.');
    return true;
  }

  function imagesToPaint(entry) {
    const frame = renderMode() && !framesBox.checked ? chosenFrame() : 0;
    const images = Math.max(1, entry.scan.images);
    return frame > 0 ? Math.min(frame, images) : images;
  }

  // The console's progress lines, as the command line prints them, move the bar: the canvas's
  // zero-fill, then each image painted, then the output's rows.
  function followLine(entry, text) {
    const progress = entry.progress;
    let match;
    if ((match = /^ \.\.\. writing line (\d+) of (\d+)/.exec(text))) {
      progress.fill = Number(match[1]) / Math.max(1, Number(match[2]));
    } else if (text.startsWith(' processing input image')) {
      progress.fill = 1;
      progress.images += 1;
    } else if ((match = /^ {2}\.\.\. working on line (\d+) of (\d+)/.exec(text))) {
      progress.fill = 1;
      progress.images = progress.imageTotal;
      progress.encode = Number(match[1]) / Math.max(1, Number(match[2]));
    } else if (text.startsWith(' generating output image')) {
      progress.fill = 1;
      progress.images = progress.imageTotal;
    }
    showProgress();
  }

  function showProgress() {
    if (batch === null) return;
    let current = 0;
    if (running !== null) {
      const p = running.progress;
      current = 0.15 * p.fill + 0.55 * Math.min(1, p.images / p.imageTotal) + 0.3 * p.encode;
    }
    const total = batch.entries.length;
    progressBar.value = Math.min(1, (batch.done + current) / total);
    // The status is a live region: it changes once a file, not with every progress line.
    const status = running !== null ?
        'Converting ' + running.file.name + ' (' + (batch.done + 1) + ' of ' + total + ')…' :
        statusLine.textContent;
    if (statusLine.textContent !== status) statusLine.textContent = status;
  }

  // The warnings of a frame whose colours were reduced: onto a palette (its name as given, and
  // the method), or onto colours chosen for the frame.
  const kPaletteWarning =
      /^ Warning - reduced to (\d+) colours of the palette (.*), (dithered \(.*\)|not dithered)$/;
  const kReducedWarning =
      /^ Warning - the frame holds more than (\d+) colours: reduced to (\d+) colours, (.*)$/;

  // What the program said, in the page's words. Each line of the console that is a warning or a
  // failure is shown as the command line prints it too.
  function explain(entry, message) {
    const lines = (message.console + message.errors).split(/[\r\n]/).filter((l) => l.trim());
    for (const line of lines) {
      let match;
      if (/^ Warning - .* ends before its trailer$/.test(line)) {
        addMessage(entry, 'warning',
                   'This file is cut short: it ends before its trailer. What it holds was ' +
                       'converted; the rest of the screen is left as the canvas began.',
                   line);
      } else if ((match = /^ Warning - .* holds (\d+) images: showing/.exec(line))) {
        addMessage(entry, 'warning',
                   'It holds only ' + match[1] + (match[1] === '1' ? ' image' : ' images') +
                       ': the picture is the frame after the last one.',
                   line);
      } else if ((match = kPaletteWarning.exec(line))) {
        const palette = match[2].replace(kPaletteFolder + '/', '');
        addMessage(entry, 'warning',
                   'The frame shows colours the palette ' + palette + ' does not hold: it was ' +
                       'mapped onto its ' + match[1] + ' colours, ' + match[3] + '.',
                   line);
      } else if ((match = kReducedWarning.exec(line))) {
        addMessage(entry, 'warning',
                   'The frame has more than ' + match[1] + ' colours: they were reduced to ' +
                       match[2] + ' chosen for it, ' + match[3] + '.',
                   line);
      } else if (line.startsWith(' Warning - ')) {
        addMessage(entry, 'warning', line.trim(), line);
      }
    }
    if (message.status === 0) return;
    const reason = message.errors;
    let match;
    if (reason.startsWith('talvinor: ' + kPaletteFolder + '/')) {
      addMessage(entry, 'error',
                 'The palette file could not be used: it must be a GIF with a colour table.',
                 firstLine(message).replace(kPaletteFolder + '/', ''));
    } else if (/: not a GIF file$/m.test(reason)) {
      addMessage(entry, 'error',
                 'This is not a GIF file: a GIF begins with “GIF87a” or “GIF89a”, and this one ' +
                     'does not. Nothing was converted.',
                 firstLine(message));
    } else if (/: ends before its screen descriptor$/m.test(reason)) {
      addMessage(entry, 'error',
                 'This file ends within its first 13 bytes, before a GIF says the size of its ' +
                     'screen. Nothing was converted.',
                 firstLine(message));
    } else if ((match = /^talvinor: the crop (\S+) lies outside the (\d+)x(\d+) screen/m
                            .exec(reason))) {
      addMessage(entry, 'error',
                 'The crop ' + match[1] + ' does not lie wholly on this file\'s screen of ' +
                     match[2] + ' × ' + match[3] + ' pixels: choose a part within it above.',
                 firstLine(message));
    } else if (/^talvinor: option .*\(see 'talvinor --help'\)$/m.test(reason)) {
      addMessage(entry, 'error', 'The program refused the options. Change them above.',
                 firstLine(message));
    } else if (/Cannot (Open|write) the temporary file/.test(message.console)) {
      addMessage(entry, 'error',
                 'The browser did not give the memory for the canvas (' +
                     megabytes(canvasBytes(entry.scan)) + '). Close other tabs ' +
                     'and try again, or convert it with the command-line talvinor.',
                 firstLine(message));
    } else {
      addMessage(entry, 'error', 'The conversion failed.', message.console + message.errors);
    }
  }

  // The console as a terminal's scrollback would keep it if no line overwrote another: each
  // progress line on a line of its own, the lines of spaces that wipe them left out.
  function consoleText(message) {
    return (message.console + message.errors).split(/[\r\n]/)
        .filter((line) => line.trim() !== '')
        .map((line) => line + '\n')
        .join('');
  }

  function firstLine(message) {
    return (message.console + message.errors).replace(/\x07/g, '').trim();
  }

  function addMessage(entry, kind, text, consoleText) {
    const item = makeElement('li', kind);
    item.append(makeElement('strong', '', kind === 'error' ? 'Not converted: ' : 'Warning: '),
                document.createTextNode(text));
    if (consoleText) item.append(makeElement('code', 'console-line', consoleText.trim()));
    entry.parts.messages.append(item);
  }

  function finishEntry(entry, message) {
    batch.done += 1;
    entry.parts.details.querySelector('pre').textContent = consoleText(message);
    explain(entry, message);
    if (message.status !== 0 || message.output === null) {
      setState(entry, 'failed', 'Not converted.');
      return;
    }
    const output = new Uint8Array(message.output);
    entry.output = output;
    // With --frames, every frame's file; the first is the one shown.
    entry.frames = message.frames ?
        message.frames.map((frame) => ({name: frame.name, bytes: new Uint8Array(frame.bytes)})) :
        null;
    entry.outputUrl = URL.createObjectURL(new Blob([output], {type: 'image/gif'}));
    const width = output[6] | (output[7] << 8);
    const height = output[8] | (output[9] << 8);
    const colours = GifScan.tableColours(output);
    entry.parts.convertedCaption.textContent = entry.frames ?
        'Converted: ' + count(entry.frames.length) + ' files, one a frame; the first ' + width +
            ' × ' + height + ', ' + count(output.length) + ' bytes, ' + colours +
            ' colours in its table' :
        'Converted: ' + width + ' × ' + height + ', ' + count(output.length) + ' bytes, ' +
            colours + ' colours in its table, one image';
    if (width * height <= kPreviewPixels) {
      const image = makeElement('img');
      showPicture(image, entry.outputUrl, entry.file.name + ' converted');
      entry.parts.converted.prepend(image);
    } else {
      entry.parts.converted.prepend(makeElement('p', 'no-preview',
          'Too large to show here (more than ' + count(kPreviewPixels / 1e6) + ' megapixels).'));
    }
    entry.parts.download.disabled = false;
    entry.parts.download.textContent = entry.frames ?
        'Download its ' + count(entry.frames.length) + ' frames as a ZIP' :
        'Download ' + outputName(entry.file.name);
    entry.element.dataset.millis = message.millis.toFixed(1);
    setState(entry, 'done', 'Converted in ' + count(Math.round(message.millis)) + ' ms' +
        (entry.args.length > 0 ? ' with ' + entry.args.join(' ') : '') + '.');
  }

  // Ends the conversion under way by ending its worker; a fresh one is ready for the next.
  function cancel(say = true) {
    if (running === null && batch === null) return;
    restartWorker();
    if (batch !== null) {
      for (const entry of batch.entries.slice(batch.done)) {
        setState(entry, 'cancelled', 'Cancelled: “Convert again” converts it.');
      }
    }
    running = null;
    batch = null;
    progressBar.value = 0;
    if (say) statusLine.textContent = 'Cancelled.';
    updateButtons();
  }

  // ---- Downloads ----

  function save(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function downloadEntry(entry) {
    if (entry.output === null) return;
    if (entry.frames) {
      save(StoredZip.make(entry.frames), outputName(entry.file.name).replace(/\.gif$/, '.zip'));
    } else {
      save(new Blob([entry.output], {type: 'image/gif'}), outputName(entry.file.name));
    }
  }

  // Every converted file in one ZIP; a name met twice gets its number.
  function downloadAll() {
    const used = new Map();
    const files = [];
    for (const entry of entries) {
      if (entry.output === null) continue;
      const outputs = entry.frames ?? [{name: outputName(entry.file.name), bytes: entry.output}];
      for (const output of outputs) {
        let name = output.name;
        const seen = used.get(name) || 0;
        used.set(name, seen + 1);
        if (seen > 0) name = name.replace(/\.gif$/, ' (' + (seen + 1) + ').gif');
        files.push({name, bytes: output.bytes});
      }
    }
    if (files.length > 0) save(StoredZip.make(files), 'talvinor-flat.zip');
  }

  function clearAll() {
    cancel(false);
    for (const entry of entries) {
      clearResult(entry);
      if (entry.originalUrl) URL.revokeObjectURL(entry.originalUrl);
    }
    entries = [];
    fileList.replaceChildren();
    progressBar.value = 0;
    statusLine.textContent = 'No files yet.';
    fitFrameSlider();
    updateButtons();
  }

  function updateButtons() {
    const busy = running !== null || batch !== null;
    convertButton.disabled = entries.length === 0;
    cancelButton.disabled = !busy;
    clearButton.disabled = entries.length === 0;
    downloadAllButton.disabled = !entries.some((entry) => entry.output !== null);
  }

  // ---- Wiring ----

  fileInput.addEventListener('change', () => {
    const files = Array.from(fileInput.files);
    fileInput.value = '';
    if (files.length > 0) addFiles(files);
  });
  for (const name of ['dragenter', 'dragover']) {
    dropZone.addEventListener(name, (event) => {
      event.preventDefault();
      dropZone.classList.add('dragging');
    });
  }
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('dragging');
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) addFiles(files);
  });
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', onOptionsChanged);
  }
  colorsField.addEventListener('input', showOptions);
  colorsField.addEventListener('change', onOptionsChanged);
  paletteSelect.addEventListener('change', onOptionsChanged);
  paletteFileInput.addEventListener('change', () => {
    const file = paletteFileInput.files[0];
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
      paletteFile = {name: file.name, bytes: buffer};
      onOptionsChanged();
    });
  });
  ditherSelect.addEventListener('change', onOptionsChanged);
  backgroundBox.addEventListener('change', onOptionsChanged);
  backgroundInput.addEventListener('input', showOptions);
  backgroundInput.addEventListener('change', onOptionsChanged);
  // Numbers are taken when their field is left, as the number of colours is.
  for (const field of [...cropFields, ...sizeFields]) {
    field.addEventListener('input', showOptions);
    field.addEventListener('change', onOptionsChanged);
  }
  cropBox.addEventListener('change', onOptionsChanged);
  sizeSelect.addEventListener('change', onOptionsChanged);
  filterSelect.addEventListener('change', onOptionsChanged);
  frameSlider.addEventListener('input', showOptions);
  frameSlider.addEventListener('change', onOptionsChanged);
  compactBox.addEventListener('change', onOptionsChanged);
  framesBox.addEventListener('change', onOptionsChanged);
  convertButton.addEventListener('click', convertAll);
  cancelButton.addEventListener('click', () => cancel(true));
  downloadAllButton.addEventListener('click', downloadAll);
  clearButton.addEventListener('click', clearAll);

  startWorker();
  fitFrameSlider();
  updateButtons();
})();
