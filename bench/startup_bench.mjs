// Whole-program figures of the program against a minimal Qt WebEngine program that shows one
// static page, measured in the same run: time to the window shown (the program shows it after
// its hotkeys are registered) and to the page loaded, memory (PSS and USS of the process and its
// web engine processes), and CPU over a stretch of idle time (the program hidden in the tray).
//
// The starts of the two programs take turns (one of each, the order swapped every round), so
// that a machine busier for a while slows both alike; each ratio is that of the medians, with
// the spread of the ratios of the rounds beside it. The idle stretch is the same for both: they
// idle side by side.
//
// Run under an X server of its own:
//   scripts/with-xvfb node bench/startup_bench.mjs build/release [--runs 7] [--idle-seconds 60]
import { spawn, execFileSync } from "node:child_process";
import {
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  mkdirSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { noUpdateEndpoint } from "../tests/e2e/no_update.mjs";

const require = createRequire(resolve("web/package.json"));
const WebSocket = require("ws");

const args = process.argv.slice(2);
const build = resolve(args[0] ?? "build/release");
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const runs = option("--runs", 7);
const idleSeconds = option("--idle-seconds", 60);
const ticksPerSecond = Number(
  execFileSync("getconf", ["CLK_TCK"]).toString().trim(),
);

const programs = {
  tapsmith: {
    path: join(build, "src/app/tapsmith"),
    title: "タップスミス（ホットキー）",
  },
  minimal: { path: join(build, "bench/minimal_webview"), title: "minimal" },
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolvePort) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function until(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Evaluates an expression in the page over the DevTools protocol.
async function evaluate(port, expression) {
  const targets = await (
    await fetch(`http://127.0.0.1:${port}/json/list`)
  ).json();
  const page = targets.find((t) => t.type === "page");
  if (!page) return undefined;
  const socket = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise(
    (r, j) => (socket.once("open", r), socket.once("error", j)),
  );
  const reply = await new Promise((r) => {
    socket.once("message", (m) => r(JSON.parse(m.toString())));
    socket.send(
      JSON.stringify({
        id: 1,
        method: "Runtime.evaluate",
        params: { expression, returnByValue: true },
      }),
    );
  });
  socket.close();
  return reply.result?.result?.value;
}

function windowShown(title) {
  try {
    return (
      execFileSync("xdotool", ["search", "--onlyvisible", "--name", title])
        .toString()
        .trim() !== ""
    );
  } catch {
    return false;
  }
}

// The process and everything it started.
function tree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
    } catch {}
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    for (const [child, parent] of parents)
      if (parent === all[i]) all.push(child);
  }
  return all;
}

// Memory of the processes in KiB: PSS (shared pages split among all the processes that map
// them, on this machine too, so it moves with whatever else runs) and USS (the pages no other
// process maps: this counts pages of shared libraries, Qt WebEngine's among them, as the
// program's own while nothing else on the machine has them mapped, so USS too drops by tens of
// MiB while other WebEngine programs run; compare figures of one run only).
function memoryKiB(pids) {
  let pss = 0;
  let uss = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) =>
        Number(
          rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0,
        );
      pss += field("Pss");
      uss += field("Private_Clean") + field("Private_Dirty");
    } catch {}
  }
  return { pss, uss };
}

// CPU ticks of the processes, and of the main thread of the first one alone.
function cpuTicks(pids) {
  const ticks = (file) => {
    const stat = readFileSync(file, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  };
  let total = 0;
  for (const pid of pids) {
    try {
      total += ticks(`/proc/${pid}/stat`);
    } catch {}
  }
  let main = 0;
  try {
    main = ticks(`/proc/${pids[0]}/task/${pids[0]}/stat`);
  } catch {}
  return { total, main };
}

async function start(name, extra = []) {
  const home = mkdtempSync(join(tmpdir(), "tapsmith-bench-"));
  mkdirSync(join(home, ".config/app.larkmere.tapsmith"), { recursive: true });
  writeFileSync(
    join(home, ".config/app.larkmere.tapsmith/config.json"),
    JSON.stringify({
      tabs: [
        {
          id: "t",
          name: "タブ1",
          snippets: [
            {
              id: "s",
              text: "こんにちは",
              hotkey: "Control+Alt+F12",
              memo: "",
            },
          ],
        },
      ],
      useClipboard: true,
    }),
  );
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // The update check at start asks a loopback service of this run (make bench builds with
    // TAPSMITH_UPDATE_TEST_OVERRIDES), never the maker's server.
    TAPSMITH_UPDATE_ENDPOINT: await noUpdateEndpoint(),
  };
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  const started = performance.now();
  const child = spawn(programs[name].path, extra, {
    env,
    stdio: process.env.BENCH_VERBOSE ? "inherit" : "ignore",
  });
  return { child, port, home, started };
}

async function stop(p) {
  p.child.kill("SIGTERM");
  await new Promise((r) =>
    p.child.exitCode !== null ? r() : p.child.once("exit", r),
  );
  rmSync(p.home, { recursive: true, force: true });
}

async function startup(name) {
  const p = await start(name);
  const shown = await until(
    `the window of ${name} (exit ${p.child.exitCode})`,
    async () => windowShown(programs[name].title) && performance.now(),
  );
  const loaded = await until("the page", async () => {
    const ready = await evaluate(
      p.port,
      "document.readyState === 'complete' && !!document.getElementById('root')?.firstElementChild",
    );
    return ready && performance.now();
  });
  await sleep(3000);
  const { pss, uss } = memoryKiB(tree(p.child.pid));
  await stop(p);
  return { shown: shown - p.started, loaded: loaded - p.started, pss, uss };
}

// CPU over the same idle stretch for every program, all running side by side.
async function idle(names) {
  const running = [];
  for (const name of names)
    running.push(await start(name, name === "tapsmith" ? ["--autostart"] : []));
  for (const p of running)
    await until("the page", () =>
      evaluate(p.port, "document.readyState === 'complete'"),
    );
  await sleep(5000);
  const pids = running.map((p) => tree(p.child.pid));
  const before = pids.map(cpuTicks);
  await sleep(idleSeconds * 1000);
  const after = pids.map(cpuTicks);
  for (const p of running) await stop(p);
  return Object.fromEntries(
    names.map((name, i) => [
      name,
      {
        total: (after[i].total - before[i].total) / ticksPerSecond,
        main: (after[i].main - before[i].main) / ticksPerSecond,
      },
    ]),
  );
}

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => sorted(v)[Math.floor(v.length / 2)];
// The value a fraction of the way through the sorted values (nearest rank).
const quantile = (v, q) => sorted(v)[Math.round(q * (v.length - 1))];

const names = Object.keys(programs);
const samples = Object.fromEntries(names.map((name) => [name, []]));
for (let round = 0; round < runs; round++) {
  const order = round % 2 === 0 ? names : [...names].reverse();
  for (const name of order) samples[name].push(await startup(name));
}
const idleFigures = await idle(names);

const t = samples.tapsmith;
const m = samples.minimal;
const row = (label, key, scale, unit, digits = 0) => {
  const a = t.map((s) => s[key] * scale);
  const b = m.map((s) => s[key] * scale);
  const rounds = a.map((value, i) => value / b[i]);
  console.log(
    `${label.padEnd(34)} ${median(a).toFixed(digits).padStart(9)} ${median(b).toFixed(digits).padStart(9)} ${unit.padEnd(4)} ${(median(a) / median(b)).toFixed(2)}x` +
      `   rounds ${quantile(rounds, 0).toFixed(2)} [${quantile(rounds, 0.25).toFixed(2)} ${quantile(rounds, 0.75).toFixed(2)}] ${quantile(rounds, 1).toFixed(2)}`,
  );
};
console.log(
  `median of ${runs} starts each, taking turns; idle over the same ${idleSeconds} s`,
);
console.log(
  `${"".padEnd(34)} ${"tapsmith".padStart(9)} ${"minimal".padStart(9)}      ratio   ratios of the rounds: least [quartiles] most`,
);
row("window shown (hotkeys registered)", "shown", 1, "ms");
row("page loaded", "loaded", 1, "ms");
row("memory (PSS, all processes)", "pss", 1 / 1024, "MiB", 1);
row("memory (USS, all processes)", "uss", 1 / 1024, "MiB", 1);
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : "-");
const ti = idleFigures.tapsmith;
const mi = idleFigures.minimal;
console.log(
  `${"CPU while idle, all processes".padEnd(34)} ${ti.total.toFixed(2).padStart(9)} ${mi.total.toFixed(2).padStart(9)} ${"s".padEnd(4)} ${ratio(ti.total, mi.total)}`,
);
console.log(
  `CPU while idle, the program's main thread: ${ti.main.toFixed(2)} s (tapsmith, hidden)`,
);
