// Opens the HTML mail pages that velmo-tool built (file:// as the program opens them) in
// the system Chromium and checks what the mail can and cannot do there. Prints "ok"/"FAIL"
// lines; exit code 1 on a failure.
// Usage: node html_page.mjs PAGE-DIR RECORDER-LOG
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [dir, recorderLog] = process.argv.slice(2);
let failures = 0;
const ok = (name) => console.log(`ok   ${name}`);
const fail = (name) => { console.log(`FAIL ${name}`); failures++; };
const check = (name, condition, detail = "") => (condition ? ok(name) : fail(detail ? `${name}: ${detail}` : name));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const hits = () => { try { return readFileSync(recorderLog, "utf8").split("\n").filter(Boolean); } catch { return []; } };

const browser = await chromium.launch({
  executablePath: process.env.VELMO_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

// One page in a fresh context. Requests to the outside world are answered here, so that an
// opened link can be seen without a network.
async function open(name) {
  const context = await browser.newContext();
  const outside = [];
  await context.route(/^https?:\/\/(www\.)?example\.(com|org)\//, (route) => {
    outside.push(route.request().url());
    return route.fulfill({ status: 200, contentType: "text/html", body: "<title>opened</title>" });
  });
  const page = await context.newPage();
  const console_ = [];
  page.on("console", (m) => console_.push(`${m.type()}: ${m.text()}`));
  const popups = [];
  context.on("page", (p) => popups.push(p));
  await page.goto(pathToFileURL(`${dir}/${name}`).href, { waitUntil: "domcontentloaded" });
  await sleep(1500);
  const frame = page.frames().find((f) => f !== page.mainFrame());
  return { context, page, frame, console: console_, popups, outside };
}
const dialogOpen = (page) => page.evaluate(() => document.getElementById("link-confirm").open);
const hostileHits = () => hits().filter((h) => /beacon|submit|frame-src|onclick/.test(h));

// 1. The restricted form: nothing of the mail runs, submits or loads; links do nothing.
{
  const before = hits().length;
  const t = await open("plain-hostile.html");
  check("restricted: the mail is shown", !!t.frame && (await t.frame.locator("#web").count()) === 1);
  check("restricted: no script, form, iframe or beacon reached the network",
        hostileHits().length === 0, hostileHits().join(", "));
  check("restricted: no remote image without permission", !hits().slice(before).some((h) => h.includes("img.png")));
  // The policy refuses the frame's own navigation: nothing is fetched and nothing opens.
  await t.frame.click("#web");
  await sleep(1000);
  check("restricted: a click on a link opens nothing", t.popups.length === 0, `${t.popups.length} pages`);
  check("restricted: a click on a link fetches nothing", t.outside.length === 0, t.outside.join(", "));
  check("restricted: the page stays where it is", t.page.url().endsWith("plain-hostile.html"), t.page.url());
  await t.page.reload();
  await sleep(1000);
  const again = t.page.frames().find((f) => f !== t.page.mainFrame());
  await again.click("#js");
  await again.click("#btn");
  await sleep(1000);
  check("restricted: javascript: link and handler open nothing", t.popups.length === 0, `${t.popups.length} pages`);
  check("restricted: javascript: link and handlers ran nothing", hostileHits().length === 0, hostileHits().join(", "));
  await t.context.close();
}

// 2. Remote images load only when allowed.
{
  const before = hits().length;
  const t = await open("plain-images.html");
  check("remote images allowed: the image is loaded", hits().slice(before).some((h) => h.includes("img.png")));
  check("remote images allowed: still no script or beacon", hostileHits().length === 0, hostileHits().join(", "));
  await t.context.close();
}

// 3. The interactive form with confirmation: only http/https links ask, "開く" opens them.
{
  const before = hits().length;
  const t = await open("links-confirm.html");
  check("links: the wrapper script ran (the mail is in its frame)", !!t.frame && (await t.frame.locator("#web").count()) === 1);
  check("links: the mail's own scripts ran nothing", hostileHits().length === 0, hostileHits().join(", "));
  check("links: no remote image without permission", !hits().slice(before).some((h) => h.includes("img.png")));
  await t.frame.click("#js");
  await sleep(300);
  check("links: a javascript: link asks nothing", !(await dialogOpen(t.page)));
  await t.frame.click("#ftp");
  await sleep(300);
  check("links: an ftp: link asks nothing", !(await dialogOpen(t.page)));
  await t.frame.click("#web");
  await sleep(300);
  check("links: an https link asks first", await dialogOpen(t.page));
  const shown = await t.page.evaluate(() => document.getElementById("link-url").textContent);
  check("links: the question shows the target", shown === "https://example.com/path?q=1", shown);
  const question = await t.page.evaluate(() => document.getElementById("link-question").textContent);
  check("links: the question's text", question === "このリンクを開きますか？", question);
  check("links: nothing opened before the answer", t.popups.length === 0);
  await t.page.click("#link-cancel");
  await sleep(300);
  check("links: キャンセル closes the question", !(await dialogOpen(t.page)) && t.popups.length === 0);
  await t.frame.click("#web");
  await sleep(300);
  const opened = t.context.waitForEvent("page", { timeout: 5000 }).catch(() => null);
  await t.page.click("#link-open");
  const popup = await opened;
  if (popup) await popup.waitForLoadState().catch(() => {});
  check("links: 開く opens the target", !!popup && popup.url() === "https://example.com/path?q=1", popup ? popup.url() : "no page");
  check("links: the page itself stays", t.page.url().endsWith("links-confirm.html"), t.page.url());
  check("links: still no beacon", hostileHits().length === 0, hostileHits().join(", "));
  await t.context.close();
}

// 4. Without confirmation an https link opens at once, other schemes still do nothing.
{
  const t = await open("links-noconfirm.html");
  await t.frame.click("#ftp");
  await t.frame.click("#js");
  await sleep(500);
  check("no confirmation: other schemes open nothing", t.popups.length === 0, `${t.popups.length} pages`);
  const middle = t.context.waitForEvent("page", { timeout: 5000 }).catch(() => null);
  await t.frame.click("#web", { button: "middle" });
  const tab = await middle;
  if (tab) await tab.waitForLoadState().catch(() => {});
  check("no confirmation: a middle click opens the https link", !!tab && tab.url() === "https://example.com/path?q=1", tab ? tab.url() : "no page");
  const opened = t.context.waitForEvent("page", { timeout: 5000 }).catch(() => null);
  await t.frame.click("#web");
  const popup = await opened;
  if (popup) await popup.waitForLoadState().catch(() => {});
  check("no confirmation: an https link opens at once", !!popup && popup.url() === "https://example.com/path?q=1", popup ? popup.url() : "no page");
  check("no confirmation: no question", !(await dialogOpen(t.page)));
  await t.context.close();
}

// 5. The policy's digest matches the wrapper script: a clean mail gives no policy report.
{
  const t = await open("links-clean.html");
  check("clean: the mail is shown", !!t.frame && (await t.frame.locator("#web").count()) === 1);
  const reports = t.console.filter((m) => /Content Security Policy|Refused to/i.test(m));
  check("clean: the browser reports no policy violation", reports.length === 0, reports.join(" | "));
  await t.context.close();
}

await browser.close();
console.log(failures ? `${failures} failure(s)` : "all passed");
process.exit(failures ? 1 : 0);
