// Takes the README's picture of the browser page: headless Chromium opens the built page from
// disk, converts the given GIFs through its controls and photographs the whole page.
//
//   node scripts/make_page_picture.mjs --page build/wasm/web/index.html --out PNG
//        [--render] [--fit WxH] [--width CSS_PIXELS] [--zoom FACTOR] GIF...
// --zoom 2 with --width 640 shows the page as a 1280-pixel window at 200 % shows it.
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {launchChromium} from '../tests/web/browser.mjs';

const args = process.argv.slice(2);
function take(name, fallback) {
  const at = args.indexOf('--' + name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return value;
}
const render = args.includes('--render') && args.splice(args.indexOf('--render'), 1);
const page = path.resolve(take('page', 'build/wasm/web/index.html'));
const out = path.resolve(take('out', 'docs/images/web_page.png'));
const width = Number(take('width', '1100'));
const zoom = Number(take('zoom', '1'));
const fit = take('fit', undefined);
const inputs = args.map((file) => path.resolve(file));

const browser = await launchChromium(take('chromium', undefined));
const tab = await browser.newPage({viewport: {width, height: 800}, deviceScaleFactor: zoom});
await tab.goto(pathToFileURL(page).href);
if (render) await tab.check('input[value="render"]');
if (fit) {
  const [fitWidth, fitHeight] = fit.split('x');
  await tab.selectOption('#size', 'fit');
  await tab.fill('#size-width', fitWidth);
  await tab.fill('#size-height', fitHeight);
}
await tab.setInputFiles('#file-input', inputs);
await tab.waitForFunction((n) => document.querySelectorAll('#files > li[data-state="done"]').length === n,
                          inputs.length, {timeout: 600000});
await tab.waitForTimeout(500);  // the pictures drawn
await tab.screenshot({path: out, fullPage: true});
await browser.close();
console.log(out);
