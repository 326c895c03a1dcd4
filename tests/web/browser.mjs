// Starting Debian's Chromium, headless, for the page's tests, its benchmark and its README picture.
// playwright-core drives the Chromium found on PATH (or the one named with --chromium) and never
// downloads one. Chromium's own background connections (updates, sync, the first-run page, QUIC
// probes) are turned off: this machine has no network, and the page must not need one.
import {spawnSync} from 'node:child_process';

import {chromium} from 'playwright-core';

export function chromiumOnPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', 'command -v ' + name], {encoding: 'utf8'});
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

export function launchChromium(executablePath = chromiumOnPath()) {
  if (!executablePath) throw new Error('no chromium on PATH');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
