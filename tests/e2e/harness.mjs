// What every end-to-end test stands on: the paths of the programs under test, polling with a
// time limit, short commands, and a session that owns the processes and folders of one test and
// removes them whatever the test's outcome.

import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

function required(name) {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set (run the tests through ctest)`);
  return value;
}

export const PROGRAM = required("TAPSMITH_PROGRAM");
export const RECORDER = required("TAPSMITH_RECORDER");
export const HELPER = required("TAPSMITH_X11_HELPER");
export const VERSION = required("TAPSMITH_VERSION");
export const OUT =
  process.env.TAPSMITH_E2E_OUT ||
  fs.mkdtempSync(path.join(os.tmpdir(), "tapsmith-e2e-out-"));
export const SCREENSHOTS = path.join(OUT, "screenshots");
export const LOGS = path.join(OUT, "logs");

/**
 * The factor on every limit of a wait (ctest sets it from the build's
 * TAPSMITH_TEST_TIMEOUT_SCALE): limits catch hangs, so a loaded machine only needs a larger one.
 */
export const TIMEOUT_SCALE = (() => {
  const text = process.env.TAPSMITH_TEST_TIMEOUT_SCALE ?? "1";
  const value = Number(text);
  if (!Number.isFinite(value) || value < 1)
    throw new Error(
      `TAPSMITH_TEST_TIMEOUT_SCALE must be a number from 1 up: "${text}"`,
    );
  return value;
})();

/** A limit of `ms` on an idle machine, as it holds on this one. */
export function limit(ms) {
  return Math.round(ms * TIMEOUT_SCALE);
}

/**
 * Polls `probe` until it gives a truthy value, which it returns; throws after `timeout` ms (times
 * the timeout scale).
 */
export async function waitFor(
  what,
  probe,
  { timeout: idleTimeout = 20000, interval = 50 } = {},
) {
  const timeout = limit(idleTimeout);
  const deadline = Date.now() + timeout;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await probe();
      lastError = undefined;
      if (last) return last;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const seen = lastError
        ? `last error: ${lastError.message}`
        : `last value: ${JSON.stringify(last)}`;
      throw new Error(
        `timed out after ${timeout} ms waiting for ${what} (${seen})`,
      );
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/**
 * Checks that `probe` keeps giving a truthy value for `duration` ms, polling; throws as soon as it
 * does not. For what must not happen, where no event marks that it will not. A probe that ends
 * past the end of the stretch may have looked after it (a probe can take long on a loaded
 * machine), so its answer no longer counts.
 */
export async function holdsFor(what, probe, duration, { interval = 50 } = {}) {
  const deadline = Date.now() + duration;
  for (;;) {
    const held = await probe();
    if (Date.now() > deadline) return;
    if (!held) throw new Error(`${what} did not hold for ${duration} ms`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/**
 * Runs a short command to its end (killed after `timeout` ms times the timeout scale): its exit
 * code and output; never rejects on a failure.
 */
export function run(
  command,
  args,
  { env = process.env, timeout = 20000 } = {},
) {
  return new Promise((resolve, reject) => {
    execFile(
      command,
      args,
      { env, timeout: limit(timeout), encoding: "utf8", maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        if (error && typeof error.code !== "number") {
          reject(new Error(`${command} ${args.join(" ")}: ${error.message}`));
          return;
        }
        resolve({ code: error ? error.code : 0, stdout, stderr });
      },
    );
  });
}

/** Like run, but a non-zero exit is an error. */
export async function check(command, args, options) {
  const result = await run(command, args, options);
  if (result.code !== 0) {
    throw new Error(
      `${command} ${args.join(" ")} exited with ${result.code}: ${result.stderr.trim()}`,
    );
  }
  return result.stdout;
}

/** A TCP port on the loopback interface that nothing listens on right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The ids of the processes whose process group is `group`, read from /proc. */
export function groupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    // pid (comm) state ppid pgrp ...; comm may hold spaces and brackets, so split after it.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[2]) === group && fields[0] !== "Z")
      members.push(Number(entry));
  }
  return members;
}

// Every process group started here and not yet ended, so that an interrupted run still ends them.
const liveGroups = new Set();

function killLiveGroups() {
  for (const group of liveGroups) {
    try {
      process.kill(-group, "SIGKILL");
    } catch {
      // already gone
    }
  }
  liveGroups.clear();
}
process.on("exit", killLiveGroups);
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  process.on(signal, () => {
    killLiveGroups();
    process.exit(128 + { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 }[signal]);
  });
}

/**
 * A process started in a process group of its own, with its output kept (and copied to a log
 * file). `exited` resolves with { code, signal } when the process itself has ended.
 */
export class Child {
  constructor(name, command, args, { env, cwd, logFile } = {}) {
    this.name = name;
    this.stdout = "";
    this.stderr = "";
    this.process = spawn(command, args, {
      env,
      cwd,
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.pid = this.process.pid;
    if (this.pid !== undefined) liveGroups.add(this.pid);
    this.log = logFile ? fs.createWriteStream(logFile) : null;
    this.process.stdout.setEncoding("utf8");
    this.process.stderr.setEncoding("utf8");
    this.process.stdout.on("data", (text) => {
      this.stdout += text;
      this.log?.write(text);
    });
    this.process.stderr.on("data", (text) => {
      this.stderr += text;
      this.log?.write(text);
    });
    this.exit = null;
    this.exited = new Promise((resolve, reject) => {
      this.process.on("error", reject);
      this.process.on("exit", (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      });
    });
    this.exited.catch(() => {});
  }

  get running() {
    return this.exit === null;
  }

  /** Waits for the end of the process, at most `timeout` ms; gives { code, signal }. */
  async waitExit(timeout) {
    await waitFor(`${this.name} to end`, () => !this.running, { timeout });
    return this.exit;
  }

  /**
   * Ends the process and everything left in its process group: SIGTERM, then SIGKILL for
   * whatever is still there after a grace period (times the timeout scale).
   */
  async stop(idleGrace = 5000) {
    const grace = limit(idleGrace);
    if (this.pid === undefined) return; // it never started
    const signalGroup = (signal) => {
      if (this.running || groupMembers(this.pid).length > 0) {
        try {
          process.kill(-this.pid, signal);
        } catch (error) {
          if (error.code !== "ESRCH") throw error;
        }
      }
    };
    signalGroup("SIGTERM");
    const deadline = Date.now() + grace;
    while (
      (this.running || groupMembers(this.pid).length > 0) &&
      Date.now() < deadline
    ) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    signalGroup("SIGKILL");
    await waitFor(
      `${this.name} and its process group to end`,
      () => !this.running && groupMembers(this.pid).length === 0,
      {
        timeout: 10000,
      },
    );
    liveGroups.delete(this.pid);
    await new Promise((resolve) =>
      this.log ? this.log.end(resolve) : resolve(),
    );
  }
}

/**
 * Everything one test starts or makes: processes, temporary folders and anything else with a
 * close(). `close` ends and removes them all, the newest first.
 */
export class Session {
  constructor(name) {
    this.name = name.replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-|-$/g, "");
    this.resources = [];
    fs.mkdirSync(LOGS, { recursive: true });
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
  }

  /** A fresh temporary folder, removed at the end of the session. */
  tempDir(prefix = "tapsmith-e2e-") {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.resources.push({
      close: () => fs.rmSync(dir, { recursive: true, force: true }),
    });
    return dir;
  }

  /**
   * Starts a process owned by the session (in the folder `cwd`, else in this one); its output
   * goes to logs/<session>-<name>.log.
   */
  spawn(name, command, args, { env = process.env, cwd } = {}) {
    const child = new Child(name, command, args, {
      env,
      cwd,
      logFile: path.join(LOGS, `${this.name}-${name}.log`),
    });
    this.resources.push({ close: () => child.stop() });
    return child;
  }

  /** Registers anything with a close() method. */
  own(resource) {
    this.resources.push(resource);
    return resource;
  }

  async close() {
    const errors = [];
    while (this.resources.length > 0) {
      try {
        await this.resources.pop().close();
      } catch (error) {
        errors.push(error);
      }
    }
    if (errors.length > 0)
      throw new AggregateError(errors, `cleaning up ${this.name} failed`);
  }
}

/** Runs `body(session)` with a session that is always closed afterwards. */
export async function withSession(name, body) {
  const session = new Session(name);
  try {
    return await body(session);
  } finally {
    await session.close();
  }
}
