// The browser page in a real browser: Debian's Chromium, headless, driven through playwright-core
// (which never downloads a browser of its own). The page is opened from file://, GIFs are given
// to its file input, its controls are set as a person would, and every output downloaded through
// its buttons must equal, byte for byte, what the native program writes for the same options.
//
//   node page_test.mjs --page build/wasm/web/index.html --native build/dev/talvinor
//                      --fixtures tests/fixtures [--corpus DIR] [--chromium PATH]
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {chromiumOnPath, launchChromium} from './browser.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const pagePath = path.resolve(option('page', '../../build/wasm/web/index.html'));
const nativeProgram = path.resolve(option('native', '../../build/dev/talvinor'));
const fixturesDir = path.resolve(option('fixtures', '../fixtures'));
const corpusDir = option('corpus', process.env.TALVINOR_CORPUS_DIR || '');
const executablePath = option('chromium', chromiumOnPath());

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvinor-page-'));
let browser;
let page;
const requests = [];
const pageErrors = [];

function gifsUnder(dir) {
  if (!dir || !fs.existsSync(dir)) return [];
  const found = [];
  for (const entry of fs.readdirSync(dir, {withFileTypes: true, recursive: true})) {
    if (entry.isFile() && /\.gif$/i.test(entry.name)) {
      found.push(path.join(entry.parentPath ?? entry.path, entry.name));
    }
  }
  return found.sort();
}

function screenPixels(file) {
  const head = Buffer.alloc(10);
  const fd = fs.openSync(file, 'r');
  const got = fs.readSync(fd, head, 0, 10, 0);
  fs.closeSync(fd);
  return got < 10 ? 0 : head.readUInt16LE(6) * head.readUInt16LE(8);
}

// What the native program writes for these options, or null when it fails.
function nativeOutput(input, args) {
  const out = path.join(scratch, 'native.gif');
  fs.rmSync(out, {force: true});
  const run = spawnSync(nativeProgram, ['-q', ...args, '--', input, out], {cwd: scratch});
  return run.status === 0 ? fs.readFileSync(out) : null;
}

// The value given to an option, as '--name V' or '--name=V', or null.
function valueOf(args, name) {
  const at = args.indexOf(name);
  if (at >= 0) return args[at + 1];
  const joined = args.find((arg) => arg.startsWith(name + '='));
  return joined === undefined ? null : joined.slice(name.length + 1);
}

// Sets the page's controls for the command line's options, as a person would. A palette that is
// not a built-in is a GIF file, given to the palette's file picker.
async function setOptions(args) {
  await page.check(args.includes('-r') || args.includes('--frame') ? 'input[value="render"]' :
                                                                      'input[value="raw"]');
  await page.setChecked('#compact', args.includes('-c'));
  await page.setChecked('#frames-all', args.includes('--frames'));
  const palette = valueOf(args, '--palette');
  if (palette !== null && !['bw', 'gray4', 'gray16', 'web'].includes(palette)) {
    await page.selectOption('#palette', 'file');
    await page.setInputFiles('#palette-file', [palette]);
  } else {
    await page.selectOption('#palette', palette ?? '');
  }
  if (palette === null) {
    // Typed, then left with Tab: the page takes the number when the field is left.
    await page.fill('#colors', valueOf(args, '--colors') ?? '');
    await page.press('#colors', 'Tab');
  }
  await page.selectOption('#dither', valueOf(args, '--dither') ?? 'fs');
  const background = valueOf(args, '--background');
  await page.setChecked('#background-set', background !== null);
  if (background !== null) await page.fill('#background', background);
  // The display's options: numbers typed, then left with Tab; a side given as '_' left empty.
  const typeNumber = async (selector, value) => {
    await page.fill(selector, value);
    await page.press(selector, 'Tab');
  };
  const crop = valueOf(args, '--crop');
  await page.setChecked('#crop-set', crop !== null);
  if (crop !== null) {
    const [x, y, w, h] = crop.split(/[,x]/);
    for (const [id, value] of [['#crop-x', x], ['#crop-y', y], ['#crop-w', w], ['#crop-h', h]]) {
      await typeNumber(id, value);
    }
  }
  const rule = ['--fit', '--resize'].find((name) => valueOf(args, name) !== null);
  await page.selectOption('#size', rule ? rule.slice(2) : '');
  if (rule) {
    const [w, h] = valueOf(args, rule).split('x');
    await typeNumber('#size-width', w === '_' ? '' : w);
    await typeNumber('#size-height', h === '_' ? '' : h);
    await page.selectOption('#filter', valueOf(args, '--filter') ?? 'lanczos');
  }
}

async function clearPage() {
  if (await page.isEnabled('#clear')) await page.click('#clear');
  await page.waitForFunction(() => document.querySelectorAll('#files > li').length === 0);
}

// Gives the files to the page and waits until each is converted or refused.
async function convertThroughPage(files, total = files.length) {
  await page.setInputFiles('#file-input', files);
  await page.waitForFunction(
      (n) => document.querySelectorAll('#files > li').length === n &&
          !document.querySelector('#files > li[data-state="waiting"], #files > li[data-state="converting"]'),
      total, {timeout: 600000, polling: 100});
}

async function downloadBytes(click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return {name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path())};
}

// The entries of a ZIP that the page made, in their order, read by Python's zipfile: an
// independent reader, which also checks every entry's CRC.
function zipEntries(bytes) {
  const zipPath = path.join(scratch, 'outputs.zip');
  fs.writeFileSync(zipPath, bytes);
  const listing = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, z.read(i).hex()] for i in z.infolist()]))
`, zipPath], {encoding: 'utf8', maxBuffer: 1 << 30}));
  return listing.map(([name, hex]) => ({name, bytes: Buffer.from(hex, 'hex')}));
}

// Every file's outcome in the page against the native program's for the same options: each
// output as it comes in the ZIP of them all, and the first few through their own buttons too
// (Chromium holds back a burst of single downloads from one page).
async function checkAgainstNative(files, args) {
  const items = await page.$$('#files > li');
  assert.equal(items.length, files.length);
  const expected = [];
  for (let i = 0; i < files.length; i++) {
    const output = nativeOutput(files[i], args);
    const state = await items[i].getAttribute('data-state');
    const label = path.basename(files[i]) + ' with [' + args.join(' ') + ']';
    if (output === null) {
      assert.equal(state, 'failed', label + ': the native program failed, the page did not');
      continue;
    }
    assert.equal(state, 'done', label + ': ' + (await items[i].textContent()));
    expected.push({label, output, item: items[i]});
  }
  if (expected.length === 0) return 0;
  const zip = zipEntries((await downloadBytes(() => page.click('#download-all'))).bytes);
  assert.equal(zip.length, expected.length);
  expected.forEach(({label, output}, i) => {
    assert.ok(zip[i].bytes.equals(output), label + ': its output in the ZIP differs');
  });
  for (const {label, output, item} of expected.slice(0, 3)) {
    const button = await item.$('button.download');
    const got = await downloadBytes(() => button.click());
    assert.match(got.name, /-flat\.gif$/);
    assert.ok(got.bytes.equals(output), label + ': the downloaded output differs');
  }
  return expected.length;
}

const kModes = [[], ['-c'], ['-r'], ['-r', '-c']];

before(async () => {
  assert.ok(executablePath, 'no chromium on PATH');
  assert.ok(fs.existsSync(pagePath), pagePath + ' is missing: build the wasm preset first');
  assert.ok(fs.existsSync(nativeProgram), nativeProgram + ' is missing: build the dev preset');
  browser = await launchChromium(executablePath);
  const context = await browser.newContext({acceptDownloads: true});
  page = await context.newPage();
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(pathToFileURL(pagePath).href);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, {recursive: true, force: true});
});

describe('the page opened from file://', () => {
  test('is one file of at most 1 MB, module included', () => {
    assert.ok(fs.statSync(pagePath).size <= 1024 * 1024, fs.statSync(pagePath).size + ' bytes');
  });

  test('asks for nothing from the network, and shows what the program printed', async () => {
    const sample = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
    await clearPage();
    await convertThroughPage([sample]);
    const foreign = requests.filter((url) => !/^(file|blob|data):/.test(url));
    assert.deepEqual(foreign, []);
    // The console lines, each as the native program prints it (the wiping lines of spaces left
    // out of the page's record).
    const run = spawnSync(nativeProgram, [sample, path.join(scratch, 'out.gif')],
                          {encoding: 'latin1'});
    const lines = run.stdout.split(/[\r\n]/).filter((line) => line.trim() !== '');
    assert.ok(lines.length > 10);
    assert.equal(await page.textContent('#files > li pre'), lines.map((l) => l + '\n').join(''));
  });

  for (const args of kModes) {
    test('converts every fixture as the native program does, with [' + args.join(' ') + ']',
         async () => {
           await clearPage();
           await setOptions(args);
           const files = gifsUnder(fixturesDir);
           assert.ok(files.length > 10, 'the fixtures are missing');
           await convertThroughPage(files);
           const converted = await checkAgainstNative(files, args);
           assert.ok(converted > 10);
         });
  }

  test('converts a sample of the public suites in every mode', async (t) => {
    // Every GIF whose canvas is small enough to keep the run short (the large screens are the
    // native program's huge tests).
    const sample = gifsUnder(corpusDir).filter((file) => screenPixels(file) <= 4000000);
    if (sample.length === 0) {
      t.skip('no corpus at ' + (corpusDir || '(unset)'));
      return;
    }
    for (const args of kModes) {
      await clearPage();
      await setOptions(args);
      await convertThroughPage(sample);
      await checkAgainstNative(sample, args);
    }
  });

  // The colour options, through the page's own controls, over the fixtures and a few files of
  // the public suites. A palette GIF is given to the page's picker and named to the native
  // program: both read the same colour table.
  const paletteGif = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
  const kColourSets = [
    ['--colors', '16'],
    ['--palette', 'web', '--dither=ordered'],
    ['-r', '--background', '#336699'],
    ['--colors', '4', '--dither=none'],
    ['-r', '-c', '--palette', 'gray4'],
    ['--background', '#ff8000', '--colors', '2'],
    ['--palette', paletteGif],
  ];
  for (const args of kColourSets) {
    const label = args.map((arg) => (arg === paletteGif ? 'sample.gif' : arg)).join(' ');
    test('converts the fixtures and a few public files as the native program does, with [' +
             label + ']',
         async () => {
           await clearPage();
           await setOptions(args);
           const shown = await page.textContent('#command-line');
           for (const arg of args) {
             const word = arg === paletteGif ? 'sample.gif' : arg;
             assert.ok(shown.includes(word.startsWith('#') ? "'" + word + "'" : word),
                       shown + ' lacks ' + word);
           }
           const suites = gifsUnder(corpusDir).filter((file) => screenPixels(file) <= 1000000);
           const files = [...gifsUnder(fixturesDir),
                          ...suites.filter((_, i) => i % Math.ceil(suites.length / 8) === 0)];
           await convertThroughPage(files);
           assert.ok(await checkAgainstNative(files, args) > 10);
           // The reduction is said in the page's words, as is the palette, by the name given.
           const said = await page.textContent('#files');
           if (args.includes('--palette')) {
             const name = valueOf(args, '--palette') === paletteGif ? 'sample.gif' :
                                                                      valueOf(args, '--palette');
             assert.ok(said.includes('colours the palette ' + name + ' does not hold'));
           } else if (args.includes('--colors')) {
             assert.match(said, /The frame has more than \d+ colours: they were reduced to/);
           }
         });
  }

  // The display's options, through the page's own controls, over the fixtures and a few files
  // of the public suites. A crop that does not lie on a file's screen fails that file, as it
  // fails the native program.
  const kDisplaySets = [
    ['--fit', '64x64'],
    ['--resize', '32x_', '--filter', 'nearest'],
    ['--crop', '0,0,8x8', '-r'],
    ['--fit', '48x48', '--filter', 'box', '-c'],
    ['--crop', '2,1,20x12', '--resize', '_x30', '--colors', '8'],
  ];
  for (const args of kDisplaySets) {
    test('converts the fixtures and a few public files as the native program does, with [' +
             args.join(' ') + ']',
         async () => {
           await clearPage();
           await setOptions(args);
           const shown = await page.textContent('#command-line');
           for (let i = 0; i < args.length; i++) {
             const word = args[i].startsWith('--') && i + 1 < args.length &&
                 !args[i + 1].startsWith('-') ? args[i] + ' ' + args[++i] : args[i];
             assert.ok(shown.includes(word), shown + ' lacks ' + word);
           }
           const suites = gifsUnder(corpusDir).filter((file) => screenPixels(file) <= 1000000);
           const files = [...gifsUnder(fixturesDir),
                          ...suites.filter((_, i) => i % Math.ceil(suites.length / 8) === 0)];
           await convertThroughPage(files);
           assert.ok(await checkAgainstNative(files, args) > 10);
         });
  }

  test('the display controls work from the keyboard, and a crop off the screen is explained',
       async () => {
         await clearPage();
         await setOptions([]);
         assert.equal(await page.isDisabled('#crop-x'), true);
         assert.equal(await page.isDisabled('#filter'), true, 'a filter without a size change');
         await page.focus('#crop-set');
         await page.keyboard.press('Space');
         for (const [id, value] of [['#crop-x', '90'], ['#crop-y', '0'], ['#crop-w', '10'],
                                    ['#crop-h', '10']]) {
           await page.focus(id);
           await page.keyboard.press('Control+A');
           await page.keyboard.type(value);
           await page.keyboard.press('Tab');
         }
         await page.focus('#size');
         await page.keyboard.press('End');  // exactly
         await page.focus('#size-width');
         await page.keyboard.press('Control+A');
         await page.keyboard.type('20');
         await page.keyboard.press('Tab');  // to the height, emptied: its side is worked out
         await page.keyboard.press('Control+A');
         await page.keyboard.press('Backspace');
         await page.keyboard.press('Tab');
         await page.focus('#filter');
         await page.keyboard.press('End');  // nearest
         assert.equal(await page.textContent('#command-line'),
                      'talvinor --crop 90,0,10x10 --resize 20x_ --filter nearest OLD.GIF NEW.GIF');
         // sample.gif's screen is 96 x 64: the crop reaches past its right edge.
         const sample = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
         await convertThroughPage([sample]);
         const text = await page.textContent('#files > li');
         assert.match(text, /The crop 90,0,10x10 does not lie wholly on this file's screen of 96 × 64/);
         assert.match(text, /talvinor: the crop 90,0,10x10 lies outside the 96x64 screen/);
         await checkAgainstNative([sample], ['--crop', '90,0,10x10', '--resize', '20x_',
                                             '--filter', 'nearest']);
         await setOptions([]);
         assert.equal(await page.textContent('#command-line'), 'talvinor OLD.GIF NEW.GIF');
       });

  test('--frames all gives every frame\'s file, each as the native program writes it',
       async () => {
         const args = ['--frames', 'all', '--fit', '32x32'];
         await clearPage();
         await setOptions(args);
         assert.match(await page.textContent('#command-line'), /^talvinor --frames all --fit 32x32 /);
         assert.equal(await page.isDisabled('#frame'), true, 'the slider beside --frames');
         const suites = gifsUnder(corpusDir).filter((file) => screenPixels(file) <= 1000000);
         const files = [...gifsUnder(fixturesDir).filter((file) => /anim/i.test(file)),
                        ...suites.filter((_, i) => i % Math.ceil(suites.length / 6) === 0)];
         assert.ok(files.length >= 3, 'no animated fixtures');
         await convertThroughPage(files);
         // The native program's files, in the order of the inputs and then of their numbers.
         const expected = [];
         const items = await page.$$('#files > li');
         for (let i = 0; i < files.length; i++) {
           const dir = fs.mkdtempSync(path.join(scratch, 'frames-'));
           const stem = path.basename(files[i]).replace(/\.gif$/i, '') + '-flat';
           const run = spawnSync(nativeProgram, ['-q', ...args, '--', files[i],
                                                 path.join(dir, stem + '.gif')]);
           const state = await items[i].getAttribute('data-state');
           assert.equal(state, run.status === 0 ? 'done' : 'failed', files[i]);
           const names = fs.readdirSync(dir)
               .sort((a, b) => a.localeCompare(b, 'en', {numeric: true}));
           expected.push(names.map((name) => ({name, bytes: fs.readFileSync(path.join(dir, name))})));
         }
         const all = expected.flat();
         assert.ok(all.length > files.length, 'no file gave several frames');
         const zip = zipEntries((await downloadBytes(() => page.click('#download-all'))).bytes);
         // Names met twice across inputs are numbered in the ZIP: compare the bytes, in order.
         assert.equal(zip.length, all.length);
         all.forEach(({name, bytes}, i) => assert.ok(zip[i].bytes.equals(bytes), name + ' differs'));
         // One file's own button gives its frames, by their names.
         const first = expected.findIndex((list) => list.length > 1);
         const own = await downloadBytes(async () => (await items[first].$('button.download')).click());
         assert.match(own.name, /-flat\.zip$/);
         assert.deepEqual(zipEntries(own.bytes).map((entry) => [entry.name, entry.bytes.toString('hex')]),
                          expected[first].map((entry) => [entry.name, entry.bytes.toString('hex')]));
         await setOptions([]);
       });

  test('a palette and a number of colours exclude each other', async () => {
    await clearPage();
    await setOptions(['--colors', '8']);
    assert.match(await page.textContent('#command-line'), /--colors 8/);
    await page.focus('#palette');
    await page.selectOption('#palette', 'bw');
    assert.equal(await page.isDisabled('#colors'), true);
    const shown = await page.textContent('#command-line');
    assert.match(shown, /--palette bw/);
    assert.doesNotMatch(shown, /--colors/);
    await page.selectOption('#palette', '');
    assert.equal(await page.isDisabled('#colors'), false);
    assert.match(await page.textContent('#command-line'), /--colors 8/);
    await setOptions([]);
  });

  test('the colour controls work from the keyboard, and a background implies render mode',
       async () => {
         await clearPage();
         await setOptions([]);
         await page.focus('#colors');
         await page.keyboard.type('8');
         await page.keyboard.press('Tab');
         await page.focus('#background-set');
         await page.keyboard.press('Space');
         assert.equal(await page.isEnabled('#background'), true);
         await page.fill('#background', '#123456');  // the colour chooser is the browser's own
         assert.equal(await page.isEnabled('#frame'), true, 'the frame slider stays off');
         await page.focus('#dither');
         await page.keyboard.press('End');  // none
         assert.equal(await page.textContent('#command-line'),
                      "talvinor --colors 8 --dither=none --background '#123456' OLD.GIF NEW.GIF");
         const files = gifsUnder(fixturesDir).filter((file) => /anim|transp/i.test(file));
         assert.ok(files.length >= 2, 'no animated or transparent fixtures');
         await convertThroughPage(files);
         await checkAgainstNative(files, ['--colors', '8', '--dither=none', '--background',
                                          '18,52,86']);
         await setOptions([]);
       });

  test('options the program refuses are shown with its message', async () => {
    await clearPage();
    await setOptions(['--colors', '300']);
    const sample = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
    await convertThroughPage([sample]);
    const text = await page.textContent('#files > li');
    assert.match(text, /refused the options/);
    assert.match(text, /option '--colors' needs a number of colours from 2 to 256, not '300'/);
    const notGif = path.join(scratch, 'palette.gif');
    fs.writeFileSync(notGif, 'not a picture');
    await clearPage();
    await setOptions(['--palette', notGif]);
    await convertThroughPage([sample]);
    assert.match(await page.textContent('#files > li'), /palette file could not be used/);
    await setOptions([]);
  });

  test('GIFs dropped on the page are converted', async () => {
    const files = gifsUnder(fixturesDir).slice(0, 2);
    await clearPage();
    await setOptions([]);
    const given = files.map((file) => ({name: path.basename(file),
                                        bytes: [...fs.readFileSync(file)]}));
    const transfer = await page.evaluateHandle((list) => {
      const data = new DataTransfer();
      for (const {name, bytes} of list) {
        data.items.add(new File([new Uint8Array(bytes)], name, {type: 'image/gif'}));
      }
      return data;
    }, given);
    await page.dispatchEvent('#drop-zone', 'drop', {dataTransfer: transfer});
    await page.waitForFunction(
        () => document.querySelectorAll('#files > li[data-state="done"]').length === 2);
    await checkAgainstNative(files, []);
  });

  test('the frame slider, moved with the keyboard, gives --frame', async () => {
    const animation = gifsUnder(fixturesDir).find((file) => /anim/i.test(path.basename(file)));
    assert.ok(animation, 'no animated fixture');
    await clearPage();
    await setOptions(['-r']);
    await convertThroughPage([animation]);
    const images = Number(await page.getAttribute('#frame', 'max')) - 1;
    assert.ok(images >= 2, 'the slider does not reach the frames');
    await page.focus('#frame');
    await page.keyboard.press('Home');  // after image 1
    await page.keyboard.press('ArrowRight');  // after image 2
    assert.equal(await page.textContent('#frame-value'), 'after image 2');
    assert.match(await page.textContent('#command-line'), /--frame 2/);
    await page.waitForFunction(() => {
      const item = document.querySelector('#files > li');
      return item.dataset.state === 'done' && /--frame 2/.test(item.textContent);
    });
    await checkAgainstNative([animation], ['--frame', '2']);
  });

  test('files given later join the others, and the ZIP names each output after its input', async () => {
    const files = gifsUnder(fixturesDir).filter((file) => /plain|interlaced/.test(file));
    await clearPage();
    await setOptions([]);
    // Files given later join those converted already.
    await convertThroughPage(files.slice(0, 2));
    await convertThroughPage(files.slice(2), files.length);
    const zip = zipEntries((await downloadBytes(() => page.click('#download-all'))).bytes);
    // The same name met again gets its number, in the order the files were given.
    const names = files.map((file) => path.basename(file).replace(/\.gif$/i, '-flat.gif'));
    const seen = new Map();
    const expected = names.map((name) => {
      const times = (seen.get(name) || 0) + 1;
      seen.set(name, times);
      return times === 1 ? name : name.replace(/\.gif$/, ' (' + times + ').gif');
    });
    assert.deepEqual(zip.map((entry) => entry.name), expected);
  });
});

describe('the page served', () => {
  test('works the same from a web server', async () => {
    // A server on the loopback address that serves the page and nothing else.
    const server = http.createServer((request, response) => {
      if (request.url === '/' || request.url === '/index.html') {
        response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
        response.end(fs.readFileSync(pagePath));
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = 'http://127.0.0.1:' + server.address().port;
    const served = await browser.newPage();
    const asked = [];
    served.on('request', (request) => asked.push(request.url()));
    try {
      await served.goto(origin + '/');
      const sample = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
      await served.setInputFiles('#file-input', [sample]);
      await served.waitForSelector('#files > li[data-state="done"]');
      const [download] = await Promise.all([served.waitForEvent('download'),
                                            served.click('#files > li button.download')]);
      assert.ok(fs.readFileSync(await download.path()).equals(nativeOutput(sample, [])));
      assert.deepEqual(asked.filter((url) => !url.startsWith('blob:')), [origin + '/']);
    } finally {
      await served.close();
      server.close();
    }
  });
});

describe('plain and accessible', () => {
  test('every control has a label, and at 200 % the page reflows without sideways scrolling',
       async () => {
         const unlabelled = await page.evaluate(() => [
           ...Array.from(document.querySelectorAll('input'))
               .filter((input) => input.labels.length === 0)
               .map((input) => input.id || input.name),
           ...Array.from(document.querySelectorAll('button'))
               .filter((button) => button.textContent.trim() === '')
               .map((button) => button.id),
         ]);
         assert.deepEqual(unlabelled, []);
         // A 1280-pixel window at 200 % lays the page out in 640 CSS pixels.
         const zoomed = await browser.newPage({viewport: {width: 640, height: 720},
                                               deviceScaleFactor: 2});
         await zoomed.goto(pathToFileURL(pagePath).href);
         await zoomed.setInputFiles('#file-input', gifsUnder(fixturesDir).slice(0, 2));
         await zoomed.waitForSelector('#files > li[data-state="done"]');
         const overflow = await zoomed.evaluate(
             () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
         assert.ok(overflow <= 0, 'the page scrolls sideways by ' + overflow + ' pixels');
         await zoomed.close();
       });
});

describe('failures in the page\'s words', () => {
  test('a file that is not a GIF', async () => {
    const notGif = path.join(scratch, 'notes.gif');
    fs.writeFileSync(notGif, 'These are notes, not a picture.\n');
    await clearPage();
    await convertThroughPage([notGif]);
    const item = await page.$('#files > li');
    assert.equal(await item.getAttribute('data-state'), 'failed');
    assert.match(await item.textContent(), /This is not a GIF file/);
    assert.equal(await page.isDisabled('#files > li button.download'), true);
  });

  test('a truncated file is converted, with the warning shown', async () => {
    const whole = fs.readFileSync(path.join(fixturesDir, '..', '..', 'examples', 'sample.gif'));
    // A name that is not ASCII, as the program prints it.
    const cut = path.join(scratch, 'café ☕.gif');
    fs.writeFileSync(cut, whole.subarray(0, Math.floor(whole.length * 0.6)));
    await clearPage();
    await setOptions([]);
    await convertThroughPage([cut]);
    const text = await page.textContent('#files > li');
    assert.match(text, /cut short: it ends before its trailer/);
    assert.match(text, / Warning - café ☕\.gif ends before its trailer/);
    await checkAgainstNative([cut], []);
    // Cut anywhere, in each mode: what the native program makes of it, or its failure.
    const cuts = [];
    for (let length = 1; length < whole.length; length += 37) {
      const file = path.join(scratch, 'cut-' + String(length).padStart(4, '0') + '.gif');
      fs.writeFileSync(file, whole.subarray(0, length));
      cuts.push(file);
    }
    for (const args of kModes) {
      await clearPage();
      await setOptions(args);
      await convertThroughPage(cuts);
      await checkAgainstNative(cuts, args);
    }
  });

  test('a screen larger than the browser allows is refused before trying', async () => {
    // The page lets a conversion hold a quarter of the memory the browser reports: here a device
    // said to have 2 GB, so 512 MiB. A screen of 65535 x 65535 and no image needs 4.3 GB.
    const small = await browser.newContext();
    await small.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'deviceMemory', {get: () => 2});
    });
    const smallPage = await small.newPage();
    await smallPage.goto(pathToFileURL(pagePath).href);
    const header = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61];
    const huge = path.join(scratch, 'huge.gif');
    fs.writeFileSync(huge, Buffer.from([...header, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0x3b]));
    // 16000 x 12000 (192 MB) still fits.
    const large = path.join(scratch, 'large.gif');
    fs.writeFileSync(large, Buffer.from([...header, 0x80, 0x3e, 0xe0, 0x2e, 0, 0, 0, 0x3b]));
    await smallPage.setInputFiles('#file-input', [huge, large]);
    await smallPage.waitForFunction(
        () => document.querySelectorAll('#files > li[data-state="failed"]').length === 1 &&
            document.querySelectorAll('#files > li[data-state="done"]').length === 1,
        null, {timeout: 120000});
    const text = await smallPage.textContent('#files > li[data-state="failed"]');
    assert.match(text, /screen is too large for this browser/);
    assert.match(text, new RegExp('65535 × 65535 pixels: the canvas would need 4,295 MB of ' +
                                  'memory, more than the 537 MB this page lets one conversion ' +
                                  'use in this browser \\(a quarter of the 2 GB'));
    assert.doesNotMatch(text, /creating a temporary disk file/);  // never tried
    // The 192 MB canvas was held outside the module's heap, which kept its first 16 MiB.
    const [worker] = smallPage.workers();
    assert.equal(await worker.evaluate(() => talvinor.HEAPU8.length), 16 * 1024 * 1024);
    // In render mode a file whose tables hold more than 256 colours may need four bytes a pixel
    // while its canvas widens: 12000 x 12000 with a grey global table and one pixel of a red
    // local table (511 colours) needs 576 MB.
    const tables = (colour) => Array.from({length: 256}, (_, i) => colour(i)).flat();
    const wide = path.join(scratch, 'wide.gif');
    fs.writeFileSync(wide, Buffer.from([
      ...header, 0xe0, 0x2e, 0xe0, 0x2e, 0xf7, 0, 0, ...tables((i) => [i, i, i]),
      0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, ...tables((i) => [i, 0, 0]),
      8, 4, 0x00, 0x01, 0x04, 0x04, 0, 0x3b]));
    await smallPage.click('#clear');
    await smallPage.check('input[value="render"]');
    await smallPage.setInputFiles('#file-input', [wide]);
    await smallPage.waitForSelector('#files > li[data-state="failed"]', {timeout: 120000});
    assert.match(await smallPage.textContent('#files > li[data-state="failed"]'),
                 /12000 × 12000 pixels: the canvas would need 576 MB of memory, more than the 537 MB/);
    await small.close();
  });
});

describe('cancelling', () => {
  test('ends a long conversion, and the page goes on converting', async () => {
    // A 16000 x 12000 screen of background colour 1 with one pixel's image, rendered by the native
    // program into one image that covers the screen: the page must paint and encode 192 million
    // pixels that are not the canvas's zeros, long enough to be cancelled on any machine (the
    // one-pixel file alone converts in a blink when the machine is idle).
    const onePixel = Buffer.from([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x80, 0x3e, 0xe0, 0x2e,
                                  0x80, 1, 0, 0, 0, 0, 255, 255, 255, 0x2c, 0, 0, 0, 0, 1, 0, 1,
                                  0, 0, 2, 2, 0x44, 0x01, 0, 0x3b]);
    const onePixelFile = path.join(scratch, 'one-pixel.gif');
    fs.writeFileSync(onePixelFile, onePixel);
    const bigFile = path.join(scratch, 'big.gif');
    fs.writeFileSync(bigFile, nativeOutput(onePixelFile, ['-r']));
    await clearPage();
    await setOptions([]);
    await page.setInputFiles('#file-input', [bigFile]);
    await page.waitForSelector('#files > li[data-state="converting"]');
    // The page keeps answering while the worker converts: the bar moves.
    await page.waitForFunction(() => document.getElementById('progress').value > 0.05);
    const first = await page.evaluate(() => document.getElementById('progress').value);
    await page.waitForFunction((v) => document.getElementById('progress').value > v, first);
    await page.click('#cancel');
    const item = await page.$('#files > li');
    assert.equal(await item.getAttribute('data-state'), 'cancelled');
    assert.equal(await page.textContent('#status'), 'Cancelled.');
    assert.equal(await page.isDisabled('#cancel'), true);
    // A fresh worker converts the next file.
    await clearPage();
    const sample = path.join(fixturesDir, '..', '..', 'examples', 'sample.gif');
    await convertThroughPage([sample]);
    await checkAgainstNative([sample], []);
  });
});

test('the page threw no error', () => {
  assert.deepEqual(pageErrors, []);
});
