// An update service of the tests' own on the loopback interface, and minisign keys to sign its
// packages with: what the program's updater asks for (the manifest, then the package) as a test
// build lets it reach plain http on 127.0.0.1.

import crypto from "node:crypto";
import http from "node:http";

/** The random key id of a minisign key, as its public-key file names it (hex, last byte first). */
function keyIdText(id) {
  return Buffer.from(id).reverse().toString("hex").toUpperCase();
}

function base64(bytes) {
  return Buffer.from(bytes).toString("base64");
}

/**
 * A minisign key pair made for one test. `publicKey` is the Base64 of its public-key file, the
 * form in which the program holds its key; `sign(data)` gives the Base64 of a signature file
 * over the bytes, prehashed (BLAKE2b-512, "ED", what minisign makes by default) unless
 * `prehashed` is false (the original algorithm, "Ed", over the bytes themselves).
 */
export function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const id = crypto.randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const record = Buffer.concat([Buffer.from("Ed"), id, raw]);
  const file =
    `untrusted comment: minisign public key ${keyIdText(id)}\n` +
    `${base64(record)}\n`;
  return {
    publicKey: base64(Buffer.from(file)),
    sign(
      data,
      {
        prehashed = true,
        trustedComment = "timestamp:1765700000\tfile:tapsmith",
      } = {},
    ) {
      const signed = prehashed
        ? crypto.createHash("blake2b512").update(data).digest()
        : Buffer.from(data);
      const signature = crypto.sign(null, signed, privateKey);
      const global = crypto.sign(
        null,
        Buffer.concat([signature, Buffer.from(trustedComment)]),
        privateKey,
      );
      const algorithm = Buffer.from(prehashed ? "ED" : "Ed");
      const text =
        "untrusted comment: signature from minisign secret key\n" +
        `${base64(Buffer.concat([algorithm, id, signature]))}\n` +
        `trusted comment: ${trustedComment}\n` +
        `${base64(global)}\n`;
      return base64(Buffer.from(text));
    },
  };
}

/**
 * Starts an HTTP server on 127.0.0.1 owned by the session. It answers GET /manifest.json with
 * the manifest set by `offer` and GET /package with the package's bytes; anything else is 404.
 * Every request is noted in `requests` as { path, at } (at: Date.now() when it came), and every
 * answer sent as { path, at, bytes } in `answers`.
 */
export async function startUpdateServer(session) {
  const state = { manifest: null, packageBytes: Buffer.alloc(0) };
  const requests = [];
  const answers = [];
  const server = http.createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    requests.push({ path, at: Date.now() });
    let status = 404;
    let body = Buffer.from("not found");
    let type = "text/plain";
    if (
      request.method === "GET" &&
      path === "/manifest.json" &&
      state.manifest
    ) {
      status = 200;
      body = Buffer.from(JSON.stringify(state.manifest));
      type = "application/json";
    } else if (request.method === "GET" && path === "/package") {
      status = 200;
      body = state.packageBytes;
      type = "application/octet-stream";
    }
    response.writeHead(status, {
      "Content-Type": type,
      "Content-Length": body.length,
    });
    response.end(body, () =>
      answers.push({ path, at: Date.now(), bytes: body.length }),
    );
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  session.own({
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  });
  return {
    manifestUrl: `${base}/manifest.json`,
    requests,
    answers,
    /** How many requests for `path` came so far. */
    count(path) {
      return requests.filter((r) => r.path === path).length;
    },
    /**
     * Offers `version` for this system with the package `bytes` and the Base64 signature file
     * `signature` (which need not match the bytes).
     */
    offer(version, bytes, signature) {
      state.packageBytes = Buffer.from(bytes);
      state.manifest = {
        version,
        notes: "test build",
        pub_date: "2026-11-02T00:00:00Z",
        platforms: {
          "linux-x86_64": { url: `${base}/package`, signature },
        },
      };
    },
  };
}
