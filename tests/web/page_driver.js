// Drives the verifier's page in the machine's headless Chromium, as a person would use it: the
// request (JSON on standard input) says what to paste and tick; the answer (JSON on standard
// output) is what the page wrote into #verdicts, what it drew, and any request it made.
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', '..', 'web', 'node_modules', 'playwright-core'));
const { execFileSync } = require('child_process');

async function main() {
  const request = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 1500 } });
    const requests = [];
    const errors = [];
    page.on('request', (r) => { if (!/^(file|data):/.test(r.url())) requests.push(r.url()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(`file://${path.resolve(request.page)}`);
    await page.fill('#openings', request.openings);
    await page.fill('#context', request.context);
    await page.fill('#nonce', request.nonce || '');
    await page.setChecked('#any-context', request.anyContext);
    // A file chosen is read and checked at once; pasted records wait for the button.
    if (request.file) {
      await page.setInputFiles('#file', request.file);
    } else {
      await page.fill('#records', request.records);
      await page.click('#verify');
    }
    await page.waitForFunction(() => document.getElementById('verdicts').textContent !== '' ||
      document.getElementById('problem').textContent !== '', null, { timeout: 30000 });
    if (request.select !== undefined) await page.click(`#results li:nth-child(${request.select + 1})`);
    const answer = await page.evaluate(() => ({
      verdicts: document.getElementById('verdicts').textContent,
      problem: document.getElementById('problem').textContent,
      boxes: document.querySelectorAll('#boxes rect').length,
      marks: document.querySelectorAll('#marks circle').length,
      shown: [...document.querySelectorAll('#results li')].map((li) => li.innerText),
    }));
    if (request.screenshot) {
      await page.evaluate(() => { document.querySelector('details').open = true; });
      await page.screenshot({ path: request.screenshot, fullPage: true });
      // The verdicts and the world map alone, small enough to show in the README.
      const top = await page.locator('#results').boundingBox();
      const map = await page.locator('#map').boundingBox();
      await page.screenshot({ path: request.screenshot.replace(/\.png$/, '-map.png'),
        clip: { x: map.x - 8, y: top.y - 8, width: map.width + 16, height: map.y + map.height - top.y + 16 } });
    }
    process.stdout.write(JSON.stringify({ ...answer, requests, errors }));
  } finally {
    await browser.close();
  }
}

main().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
