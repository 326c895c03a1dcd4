// The page's speed against the native program's, on the same input: interleaved rounds (native,
// page, native, page, ...) and the median of the per-round ratios, since this machine is shared.
// The page's time is talvinor_main's in the worker (the conversion, as the native run's is the
// process's), and, beside it, the page's whole round from "Convert again" to the picture shown.
//
//   node bench/page_speed.mjs --page build/wasm/web/index.html --native build/release/talvinor
//        --input anim.gif [--args "-r -c"] [--rounds 11]
import {spawnSync} from 'node:child_process';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {launchChromium} from '../tests/web/browser.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const page = path.resolve(option('page', 'build/wasm/web/index.html'));
const native = path.resolve(option('native', 'build/release/talvinor'));
const input = path.resolve(option('input', 'anim.gif'));
const args = option('args', '').split(' ').filter(Boolean);
const rounds = Number(option('rounds', '11'));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function nativeMillis() {
  const started = process.hrtime.bigint();
  const run = spawnSync(native, ['-q', ...args, input, '/tmp/talvinor-page-speed.gif']);
  if (run.status !== 0) throw new Error('native run failed: ' + run.stderr);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

const browser = await launchChromium(option('chromium', undefined));
const tab = await browser.newPage();
await tab.goto(pathToFileURL(page).href);
if (args.includes('-r')) await tab.check('input[value="render"]');
if (args.includes('-c')) await tab.check('#compact');
await tab.setInputFiles('#file-input', [input]);
await tab.waitForSelector('#files > li[data-state="done"]', {timeout: 600000});

async function pageMillis() {
  return tab.evaluate(() => new Promise((resolve) => {
    const item = document.querySelector('#files > li');
    const started = performance.now();
    const watch = new MutationObserver(() => {
      if (item.dataset.state !== 'done') return;
      watch.disconnect();
      resolve({worker: Number(item.dataset.millis), whole: performance.now() - started});
    });
    watch.observe(item, {attributes: true, attributeFilter: ['data-state']});
    document.getElementById('convert').click();
  }));
}

const rows = [];
for (let round = 0; round < rounds; round++) {
  const nativeTime = nativeMillis();
  const pageTime = await pageMillis();
  rows.push({nativeTime, ...pageTime});
}
await browser.close();

const ratios = rows.map((row) => row.worker / row.nativeTime);
const wholeRatios = rows.map((row) => row.whole / row.nativeTime);
console.log('input ' + path.basename(input) + ', options [' + args.join(' ') + '], ' + rounds +
            ' interleaved rounds');
console.log('native program (process)  median ' + median(rows.map((r) => r.nativeTime)).toFixed(1) +
            ' ms');
console.log('page, talvinor_main       median ' + median(rows.map((r) => r.worker)).toFixed(1) +
            ' ms; median ratio to native ' + median(ratios).toFixed(2));
console.log('page, whole round         median ' + median(rows.map((r) => r.whole)).toFixed(1) +
            ' ms; median ratio to native ' + median(wholeRatios).toFixed(2));
