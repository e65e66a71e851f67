// The system browser for the real-browser test: headless Chromium opens the provider's page,
// a person's choice is made on it by its labels and buttons, and the page the browser lands
// on afterwards (the app's loopback page) is printed.
//
// node provider_page.mjs [--chromium=PATH] [--modules=DIR] [--timeout-ms=N] <authUri> <choice>
//   choice: new <e-mail> <display name> <photo URL> | account <e-mail> | cancel
// --modules: the folder whose node_modules holds the automation library (scripts/lib/browser.sh).
// Prints the landing page's text on standard output and exits 0; exits 1 on any failure (the
// reason on standard error) and 2 on wrong arguments. Everything ends within --timeout-ms
// (default 60000), the browser and its fresh profile folder included.
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const usage = 'usage: provider_page.mjs [--chromium=PATH] [--modules=DIR] [--timeout-ms=N] <authUri> ' +
              '(new <e-mail> <display name> <photo URL> | account <e-mail> | cancel)';

function parseArguments(argv) {
  const options = { chromium: '/usr/bin/chromium', modules: process.cwd(), timeoutMs: 60000 };
  const rest = [];
  for (const arg of argv) {
    const option = /^--(chromium|modules|timeout-ms)=(.*)$/s.exec(arg);
    if (!option) {
      rest.push(arg);
    } else if (option[1] === 'timeout-ms') {
      options.timeoutMs = Number(option[2]);
      if (!Number.isInteger(options.timeoutMs) || options.timeoutMs < 1000) return null;
    } else {
      options[option[1]] = option[2];
    }
  }
  const [authUri, what, ...values] = rest;
  const counts = { new: 3, account: 1, cancel: 0 };
  if (authUri === undefined || !(what in counts) || values.length !== counts[what]) return null;
  return { ...options, authUri, what, values };
}

// The address comes from a network reply: only pages on this machine are opened.
function loopbackPage(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const loopback = /^127\.\d+\.\d+\.\d+$/.test(url.hostname) || url.hostname === 'localhost' || url.hostname === '[::1]';
  return (url.protocol === 'http:' || url.protocol === 'https:') && loopback ? url : null;
}

// Makes the choice on the open provider page; returns the button that submits it and its text.
async function choose(page, what, values) {
  if (what === 'new') {
    const [email, displayName, photoUrl] = values;
    await page.getByLabel('E-mail', { exact: true }).fill(email);
    await page.getByLabel('Display name', { exact: true }).fill(displayName);
    await page.getByLabel('Photo URL', { exact: true }).fill(photoUrl);
  }
  const name = what === 'new' ? 'Continue' : what === 'account' ? `Continue as ${values[0]}` : 'Cancel';
  return [page.getByRole('button', { name, exact: true }), name];
}

async function play(context, options, authUrl) {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(options.timeoutMs);
  const response = await page.goto(authUrl.href, { waitUntil: 'load' });
  if (!response || !response.ok()) {
    throw new Error(`the provider page answered HTTP ${response ? response.status() : '(nothing)'}`);
  }
  const [button, name] = await choose(page, options.what, options.values);
  if ((await button.count()) !== 1) throw new Error(`the provider page offers no single "${name}" button`);
  // The provider's answer sends the browser on to another origin: the app's loopback address.
  const landed = page.waitForURL((url) => url.origin !== authUrl.origin, { waitUntil: 'load' });
  landed.catch(() => {});  // awaited below unless the click fails
  await button.click();
  await landed;
  if (!loopbackPage(page.url())) throw new Error('the provider sent the browser off this machine');
  return (await page.locator('body').innerText()).trim();
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!options) {
    console.error(usage);
    return 2;
  }
  const authUrl = loopbackPage(options.authUri);
  if (!authUrl) {
    console.error('provider_page: refused to open a page that is not on this machine');
    return 1;
  }
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(path.resolve(options.modules), 'package.json'))('playwright-core'));
  } catch {
    console.error(`provider_page: no automation library in ${options.modules} (scripts/setup.sh installs it)`);
    return 1;
  }

  const profile = await mkdtemp(path.join(tmpdir(), 'velmora-browser-'));
  let context = null;
  let timer = null;
  const abort = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no loopback page within ${options.timeoutMs} ms`)), options.timeoutMs);
    process.once('SIGTERM', () => reject(new Error('stopped')));
  });
  abort.catch(() => {});  // also read by the races below, while they run
  try {
    const launched = chromium.launchPersistentContext(profile, {
      executablePath: options.chromium,
      headless: true,
      // Chromium's sandbox refuses to start as root (CI); the browser only sees pages of this machine.
      chromiumSandbox: process.getuid() !== 0,
      args: ['--no-proxy-server', '--no-first-run', '--disable-background-networking', '--disable-sync'],
      handleSIGTERM: false,
      handleSIGINT: false,
      timeout: options.timeoutMs,
    });
    launched.then((c) => { context = c; }, () => {});
    await Promise.race([launched, abort]);
    const text = await Promise.race([play(context, options, authUrl), abort]);
    process.stdout.write(text + '\n');
    return 0;
  } catch (error) {
    console.error(`provider_page: ${error.message.split('\n')[0]}`);
    return 1;
  } finally {
    clearTimeout(timer);
    if (context) await Promise.race([context.close(), new Promise((done) => setTimeout(done, 5000).unref())]);
    await rm(profile, { recursive: true, force: true });
  }
}

process.exitCode = await main();
// The library's exit handlers end a browser that did not close in time.
process.exit();
