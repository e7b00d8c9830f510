// tinctora studio in headless chromium: latency from an input event on a slider to the
// new preview decoded in the page, p50 and p95, during a 60-events-per-second drag and
// from the release to the settled (fine-bake) preview, at a 1280x720 preview; and the
// studio's resident memory over 5,000 changes; and the server's own time for a render
// request without the browser. Prints figures; asserts nothing.
// usage (through tests/studio/browser/run.sh): studio_latency.mjs TINCTORA MODULES_DIR INPUT_1280x720.png
import fs from 'node:fs';
import { CHROMIUM, launchBrowser, loadModules, skipWithout, startStudio } from './studio_lib.mjs';

const [tinctora, modulesDir, input] = process.argv.slice(2);
skipWithout(CHROMIUM, 'chromium');
const { chromium } = loadModules(modulesDir);
const studio = await startStudio(tinctora, [input]);
const browser = await launchBrowser(chromium, { viewport: { width: 1700, height: 1400 } });
const page = await browser.context.newPage();
const rss = () => Number(fs.readFileSync(`/proc/${studio.child.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const ms = (x) => x.toFixed(0).padStart(5) + ' ms';

// The server alone, without chromium: `count` render requests one after another from
// here, each read to its last byte; `settle` asks for a new value's settled picture.
async function serverAlone(count, settle) {
  const times = [];
  for (let k = 0; k < count; k++) {
    const t = performance.now();
    const response = await fetch(studio.base + '/api/render?token=' + studio.token, {
      method: 'POST', headers: { Origin: studio.base, 'Content-Type': 'application/json' },
      body: JSON.stringify({ width: 1280, settle, values: { Saturation: 20 + (k % 150) } }) });
    await response.arrayBuffer();
    times.push(performance.now() - t);
  }
  return times;
}

try {
  await serverAlone(2, true);  // the instance and the picture made
  const moving = await serverAlone(60, false), settling = await serverAlone(12, true);
  console.log(`server alone (no browser), load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}: ` +
              `a change drawn p50 ${ms(quantile(moving, 0.5))}, p95 ${ms(quantile(moving, 0.95))}; ` +
              `a change drawn and settled p50 ${ms(quantile(settling, 0.5))}, p95 ${ms(quantile(settling, 0.95))}`);
  await page.goto(studio.url);
  await page.waitForFunction(() => document.getElementById('preview').dataset.settled === 'true', null, { timeout: 120000 });
  const width = await page.$eval('#preview', (canvas) => canvas.width + 'x' + canvas.height);
  console.log(`preview ${width}, load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

  // In the page: drags Saturation at `rate` events a second for `count` events, then
  // releases; each event's latency ends when a preview whose request left after it is
  // decoded (the preview's "shown" event says when its request left); the release's ends
  // when the settled preview is.
  const drag = (count, rate, from) => page.evaluate(({ count, rate, from }) => new Promise((resolve) => {
    const preview = document.getElementById('preview');
    const slider = document.querySelector('.param[data-name="Saturation"] input[type=range]');
    const waiting = [], dragging = [];
    let released = null, settleLatency = null;
    const onShown = (event) => {
      const { sentAt, settled } = event.detail;
      const now = performance.now();
      while (waiting.length && waiting[0] <= sentAt) dragging.push(now - waiting.shift());
      if (released !== null && settled && sentAt >= released && waiting.length === 0) {
        settleLatency = now - released;
        preview.removeEventListener('shown', onShown);
        // The settled picture's scopes come after it; the next drag starts once they are shown.
        const generation = preview.dataset.generation;
        const scopesShown = () => {
          if (document.body.dataset.scopes !== generation) return false;
          resolve({ dragging, settle: settleLatency, scopes: performance.now() - released });
          return true;
        };
        if (!scopesShown()) {
          const observer = new MutationObserver(() => { if (scopesShown()) observer.disconnect(); });
          observer.observe(document.body, { attributes: true, attributeFilter: ['data-scopes'] });
        }
      }
    };
    preview.addEventListener('shown', onShown);
    let k = 0;
    const start = performance.now();
    const tick = () => {
      const t = performance.now();
      slider.value = from + (k % 100);
      waiting.push(t);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      if (++k < count) setTimeout(tick, Math.max(0, start + k * 1000 / rate - performance.now()));
      else { released = performance.now(); slider.dispatchEvent(new Event('change', { bubbles: true })); }
    };
    tick();
  }), { count, rate, from });

  const dragging = [], settle = [], scopes = [];
  for (let round = 0; round < 6; round++) {
    const r = await drag(120, 60, round % 2 ? 20 : 40);  // 2 s of dragging
    dragging.push(...r.dragging);
    settle.push(r.settle);
    scopes.push(r.scopes);
  }
  console.log(`dragging at 60 events/s: ${dragging.length} events, p50 ${ms(quantile(dragging, 0.5))}, p95 ${ms(quantile(dragging, 0.95))} (target p95 <= 120 ms)`);
  console.log(`release to settled fine preview: ${settle.length} releases, p50 ${ms(quantile(settle, 0.5))}, p95 ${ms(quantile(settle, 0.95))} (target <= 300 ms)`);
  console.log(`release to its scopes shown: p50 ${ms(quantile(scopes, 0.5))}, p95 ${ms(quantile(scopes, 0.95))}`);

  const memory = [rss()];
  for (let block = 0; block < 5; block++) {
    await drag(1000, 250, 0);
    memory.push(rss());
  }
  console.log('resident memory of tinctora studio, MB, at 0, 1000, ..., 5000 changes: ' + memory.map((m) => m.toFixed(0)).join(' '));
} finally {
  await browser.close();
  await studio.stop();
}
