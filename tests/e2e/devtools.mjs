// A small client of the DevTools protocol that Qt WebEngine opens when the program runs with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT: it finds the program's page, evaluates
// expressions in it and calls `window.__tapsmith.invoke` the way the page's own modules do.

import WebSocket from "../../web/node_modules/ws/wrapper.mjs";
import { limit, waitFor } from "./harness.mjs";

/** The address the program serves its page from. */
export const PAGE_URL = "tapsmith://localhost/index.html";

export class DevTools {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 0;
    this.pending = new Map();
    this.listeners = new Set();
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString("utf8"));
      if (message.id !== undefined) {
        const call = this.pending.get(message.id);
        if (!call) return;
        this.pending.delete(message.id);
        if (message.error) {
          call.reject(
            new Error(
              `${call.method}: ${message.error.message} (${message.error.code})`,
            ),
          );
        } else {
          call.resolve(message.result);
        }
      } else {
        for (const listener of this.listeners) listener(message);
      }
    });
    socket.on("close", () => {
      for (const call of this.pending.values())
        call.reject(
          new Error(`${call.method}: the DevTools connection closed`),
        );
      this.pending.clear();
    });
  }

  /**
   * Connects to the program's page on the DevTools port, once the program has opened it and
   * the page is there, and waits until the page's client `window.__tapsmith` is installed and the
   * document has loaded.
   */
  static async connect(port, { timeout = 30000, program } = {}) {
    const target = await waitFor(
      `the page ${PAGE_URL} on DevTools port ${port}`,
      async () => {
        if (program && !program.running)
          throw new Error(`the program ended: ${JSON.stringify(program.exit)}`);
        const response = await fetch(`http://127.0.0.1:${port}/json/list`);
        const targets = await response.json();
        return targets.find(
          (t) =>
            t.type === "page" && t.url === PAGE_URL && t.webSocketDebuggerUrl,
        );
      },
      { timeout, interval: 100 },
    );
    const socket = new WebSocket(target.webSocketDebuggerUrl, {
      perMessageDeflate: false,
    });
    await new Promise((resolve, reject) => {
      socket.once("open", resolve);
      socket.once("error", reject);
    });
    const devtools = new DevTools(socket);
    await waitFor(
      "the page to load with window.__tapsmith installed",
      () =>
        devtools.evaluate(
          "typeof window.__tapsmith === 'object' && document.readyState === 'complete'",
        ),
      { timeout },
    );
    return devtools;
  }

  /** Sends a command; rejects when no answer came within `idleTimeout` ms (scaled). */
  send(method, params = {}, idleTimeout = 20000) {
    const timeout = limit(idleTimeout);
    if (this.socket.readyState !== WebSocket.OPEN) {
      return Promise.reject(
        new Error(`${method}: the DevTools connection is not open`),
      );
    }
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${timeout} ms`));
      }, timeout);
      this.pending.set(id, {
        method,
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  /** Evaluates the expression in the page, awaits it if it is a promise, and gives its value. */
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const text =
        exceptionDetails.exception?.description ?? exceptionDetails.text;
      throw new Error(`the page threw: ${text}`);
    }
    return result.value;
  }

  /**
   * Calls the program through the page's client, as the page's modules do. Gives
   * { ok: true, value } for a reply and { ok: false, error } for a rejection.
   */
  invoke(name, args) {
    const call =
      args === undefined
        ? `window.__tapsmith.invoke(${JSON.stringify(name)})`
        : `window.__tapsmith.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`;
    return this.evaluate(
      `${call}.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`,
    );
  }

  /** Calls the program and gives its reply; a rejection throws with its message. */
  async reply(name, args) {
    const answer = await this.invoke(name, args);
    if (!answer.ok)
      throw new Error(`${name} was rejected: ${JSON.stringify(answer.error)}`);
    return answer.value;
  }

  /** Calls the program and gives its rejection; a reply throws. */
  async rejection(name, args) {
    const answer = await this.invoke(name, args);
    if (answer.ok)
      throw new Error(
        `${name} answered ${JSON.stringify(answer.value)} instead of a rejection`,
      );
    return answer.error;
  }

  /** A PNG screenshot of what the page shows. */
  async screenshot() {
    const { data } = await this.send("Page.captureScreenshot", {
      format: "png",
    });
    return Buffer.from(data, "base64");
  }

  close() {
    return new Promise((resolve) => {
      if (this.socket.readyState === WebSocket.CLOSED) {
        resolve();
        return;
      }
      const timer = setTimeout(() => {
        this.socket.terminate();
        resolve();
      }, limit(2000));
      this.socket.once("close", () => {
        clearTimeout(timer);
        resolve();
      });
      this.socket.close();
    });
  }
}
