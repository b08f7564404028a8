// The real engine behind the web view stand-in loader: listens on loopback, and for each
// connection of the stand-in opens headless Chromium pages as the runtime would. Every
// request a page makes is held and handed to the stand-in, whose host answers it (allow, or
// block with 403 "Blocked"; navigations of the page itself are allowed or cancelled); scripts
// follow the host's setting, downloads and permissions are refused.
// Usage: node webview_engine.mjs PORT-FILE
// Lines (UTF-8, tab-separated), from the stand-in: "scripts 0|1", "goto URL", "eval ID SCRIPT",
// "click SELECTOR" (a user's click), "answer ID allow|block|cancel"; to it:
// "navigate ID URL USER", "newwindow ID URL USER", "resource ID CONTEXT URL", "completed 0|1",
// "result ID JSON", "settled", "error TEXT" (USER: 1 within two seconds after a click).
import { chromium } from "playwright-core";
import { createServer } from "node:net";
import { writeFileSync } from "node:fs";

const [portFile] = process.argv.slice(2);
const quietMs = 1000;
const browser = await chromium.launch({
  executablePath: process.env.VELMO_CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         // The recorder stands for the outside world on loopback: let a page reach it.
         "--disable-features=BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults,LocalNetworkAccessChecks"],
});

// The resource contexts of the runtime's web resource events.
const contexts = { document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7,
  fetch: 8, texttrack: 9, eventsource: 10, websocket: 11, manifest: 12 };

function serve(socket) {
  socket.setEncoding("utf8");
  const send = (...fields) => socket.write(fields.join("\t") + "\n");
  const waiting = new Map();
  let nextId = 0;
  let scripts = true;
  let context = null, page = null, settleTimer = null, loaded = false;
  // Navigations that follow a click within this time count as the user's.
  let userUntil = 0;
  const user = () => (Date.now() < userUntil ? "1" : "0");

  const ask = (...fields) => new Promise((resolve) => {
    const id = String(++nextId);
    waiting.set(id, resolve);
    send(fields[0], id, ...fields.slice(1));
  });
  // The page has settled once it loaded and nothing was asked for a while.
  const touch = () => {
    clearTimeout(settleTimer);
    if (loaded) settleTimer = setTimeout(() => send("settled"), quietMs);
  };

  async function open(url) {
    if (context) await context.close().catch(() => {});
    loaded = false;
    context = await browser.newContext({ javaScriptEnabled: scripts, acceptDownloads: false });
    await context.clearPermissions();
    await context.route("**/*", async (route) => {
      const request = route.request();
      touch();
      let frame = null;
      try {
        frame = request.frame();
      } catch {
        frame = null;
      }
      // A top-level navigation outside the page is a new window (its frame may not exist yet).
      const newWindow = request.isNavigationRequest() &&
        (!frame || (frame !== page?.mainFrame() && !frame.parentFrame()));
      if (newWindow) {
        // The host decides nothing but whether to open the link elsewhere.
        await ask("newwindow", request.url(), user());
        touch();
        await route.abort("aborted");
        for (const other of context.pages()) if (other !== page) other.close().catch(() => {});
        return;
      }
      if (request.isNavigationRequest() && frame === page?.mainFrame()) {
        const answer = await ask("navigate", request.url(), user());
        touch();
        return answer === "allow" ? route.continue() : route.abort("aborted");
      }
      const answer = await ask("resource", contexts[request.resourceType()] ?? 16, request.url());
      touch();
      return answer === "allow"
        ? route.continue()
        : route.fulfill({ status: 403, contentType: "text/plain", body: "" });
    });
    page = await context.newPage();
    page.on("download", (d) => d.cancel().catch(() => {}));
    page.on("requestfailed", (r) => console.error(`failed ${r.url()}: ${r.failure()?.errorText}`));
    let ok = true;
    try {
      await page.goto(url, { waitUntil: "load", timeout: 15000 });
    } catch (e) {
      ok = false;
      send("error", String(e.message).split("\n")[0]);
    }
    loaded = true;
    send("completed", ok ? "1" : "0");
    touch();
  }

  async function click(selector) {
    userUntil = Date.now() + 2000;
    touch();
    try {
      await page.click(selector, { noWaitAfter: true, timeout: 5000 });
    } catch (e) {
      send("error", String(e.message).split("\n")[0]);
    }
    touch();
  }

  async function evaluate(id, script) {
    let json = "null";
    try {
      json = JSON.stringify(await page.evaluate(script)) ?? "null";
    } catch {
      json = "null";
    }
    send("result", id, json);
    touch();
  }

  let buffer = "";
  socket.on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      const f = buffer.slice(0, end).split("\t");
      buffer = buffer.slice(end + 1);
      if (f[0] === "scripts") scripts = f[1] === "1";
      else if (f[0] === "goto") open(f[1]).catch((e) => send("error", String(e.message).split("\n")[0]));
      else if (f[0] === "eval") evaluate(f[1], f.slice(2).join("\t"));
      else if (f[0] === "click") click(f[1]);
      else if (f[0] === "answer" && waiting.has(f[1])) {
        const resolve = waiting.get(f[1]);
        waiting.delete(f[1]);
        resolve(f[2]);
      }
    }
  });
  const end = () => {
    clearTimeout(settleTimer);
    for (const resolve of waiting.values()) resolve("block");
    if (context) context.close().catch(() => {});
  };
  socket.on("close", end);
  socket.on("error", end);
}

const server = createServer(serve);
server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
const stop = async () => { server.close(); await browser.close(); process.exit(0); };
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
