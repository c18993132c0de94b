// @vitest-environment node
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { collect_page_files, render_cpp, script_hash } from "./embed.mjs";

const EMBED = fileURLToPath(new URL("./embed.mjs", import.meta.url));
const PNG = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  Buffer.from("rest of the picture"),
]);
const INDEX_HTML = `<!doctype html>
<html lang="ja">
  <head>
    <script type="module" crossorigin src="/assets/index-Ab_1-x9Z.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-Zz9_aaaa.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
const MAIN = 'import("./app-Q-r_2bcd.js");'.repeat(50);
const LAZY = 'import{t as e}from"./index-Ab_1-x9Z.js";e("app|version");';
const CSS = "html,body,#root{background:0 0}";

/** @type {string} */
let work;
/** @type {string} */
let dist;
/** @type {string} */
let mascot;

/**
 * @param {string} file
 * @param {string | Buffer} content
 */
function put(file, content) {
  mkdirSync(path.dirname(path.join(dist, file)), { recursive: true });
  writeFileSync(path.join(dist, file), content);
}

beforeEach(() => {
  work = mkdtempSync(path.join(tmpdir(), "tapsmith-embed-"));
  dist = path.join(work, "dist");
  mascot = path.join(work, "pico-kun.png");
  put("index.html", INDEX_HTML);
  put("assets/index-Ab_1-x9Z.js", MAIN);
  put("assets/app-Q-r_2bcd.js", LAZY);
  put("assets/index-Zz9_aaaa.css", CSS);
  writeFileSync(mascot, PNG);
});

afterEach(() => {
  rmSync(work, { recursive: true, force: true });
});

/**
 * Reads back what the generated source holds.
 * @param {string} cpp
 */
function parse_cpp(cpp) {
  /** @type {Map<string, Buffer>} */
  const arrays = new Map();
  for (const m of cpp.matchAll(
    /constexpr unsigned char (asset_\d+)\[\] = \{([^}]*)\};/g,
  )) {
    const bytes = [...(m[2] ?? "").matchAll(/0x([0-9a-f]{2})/g)].map((b) =>
      parseInt(b[1] ?? "", 16),
    );
    arrays.set(m[1] ?? "", Buffer.from(bytes));
  }
  const table = cpp.slice(
    cpp.indexOf("PAGE_ASSETS"),
    cpp.indexOf("SCRIPT_HASHES"),
  );
  const rows = [
    ...table.matchAll(/\{"([^"]*)", "([^"]*)", (asset_\d+)\}/g),
  ].map((m) => ({
    path: m[1],
    media_type: m[2],
    content: brotliDecompressSync(arrays.get(m[3] ?? "") ?? Buffer.alloc(0)),
  }));
  const hashes = [
    ...cpp.slice(cpp.indexOf("SCRIPT_HASHES")).matchAll(/"('sha256-[^"]*')"/g),
  ].map((m) => m[1]);
  return { rows, hashes };
}

/** @param {string} text */
const sha256 = (text) => createHash("sha256").update(text).digest("base64");

describe("the generated source", () => {
  it("holds the five files, Brotli-compressed, in table order", () => {
    const { rows } = parse_cpp(render_cpp(collect_page_files(dist, mascot)));

    expect(rows.map(({ path, media_type }) => [path, media_type])).toEqual([
      ["/index.html", "text/html; charset=utf-8"],
      ["/assets/index-Ab_1-x9Z.js", "text/javascript"],
      ["/assets/app-Q-r_2bcd.js", "text/javascript"],
      ["/assets/index-Zz9_aaaa.css", "text/css"],
      ["/images/pico-kun.png", "image/png"],
    ]);
    expect(rows.map((r) => r.content)).toEqual([
      Buffer.from(INDEX_HTML),
      Buffer.from(MAIN),
      Buffer.from(LAZY),
      Buffer.from(CSS),
      PNG,
    ]);
  });

  it("stores the repetitive main module smaller than it is", () => {
    const cpp = render_cpp(collect_page_files(dist, mascot));
    const main = cpp.match(
      /\/assets\/index-Ab_1-x9Z\.js: (\d+) bytes, (\d+) compressed/,
    );
    expect(Number(main?.[1])).toBe(MAIN.length);
    expect(Number(main?.[2])).toBeLessThan(MAIN.length / 10);
  });

  it("holds the scripts' hashes, main module first", () => {
    const { hashes } = parse_cpp(render_cpp(collect_page_files(dist, mascot)));

    expect(hashes).toEqual([
      `'sha256-${sha256(MAIN)}'`,
      `'sha256-${sha256(LAZY)}'`,
    ]);
  });
});

describe("script_hash", () => {
  it("is the CSP form of the SHA-256 digest in standard Base64", () => {
    expect(script_hash(Buffer.alloc(0))).toBe(
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
    );
  });
});

describe("the built page is refused", () => {
  it("with a file besides the four", () => {
    put("vite.svg", "<svg/>");
    expect(() => collect_page_files(dist, mascot)).toThrow(
      "unexpected files in the built page: vite.svg",
    );
  });

  it("without the lazy chunk", () => {
    rmSync(path.join(dist, "assets/app-Q-r_2bcd.js"));
    expect(() => collect_page_files(dist, mascot)).toThrow(
      "the built page must hold one lazy chunk, it holds 0",
    );
  });

  it("with two main modules", () => {
    put("assets/index-other000.js", MAIN);
    expect(() => collect_page_files(dist, mascot)).toThrow(
      "the built page must hold one main module, it holds 2",
    );
  });

  it("when index.html holds an inline script", () => {
    put(
      "index.html",
      INDEX_HTML.replace("<body>", "<body><script>alert(1)</script>"),
    );
    expect(() => collect_page_files(dist, mascot)).toThrow(
      "index.html holds an inline script",
    );
  });

  it("when index.html refers to a style sheet of another build", () => {
    put(
      "index.html",
      INDEX_HTML.replace("index-Zz9_aaaa.css", "index-old.css"),
    );
    expect(() => collect_page_files(dist, mascot)).toThrow(
      "index.html does not refer to /assets/index-Zz9_aaaa.css",
    );
  });

  it("when the mascot is not a PNG file", () => {
    writeFileSync(mascot, "<svg/>");
    expect(() => collect_page_files(dist, mascot)).toThrow("is not a PNG file");
  });
});

describe("the command", () => {
  /** @param {string[]} args */
  const run = (args) =>
    spawnSync(process.execPath, [EMBED, ...args], { encoding: "utf8" });

  it("writes the source file it is given", () => {
    const output = path.join(work, "out", "page_assets.cpp");
    const result = run([dist, mascot, output]);

    expect(result.stderr).toBe("");
    expect(result.status).toBe(0);
    expect(parse_cpp(readFileSync(output, "utf8")).rows).toHaveLength(5);
  });

  it("runs when called through a symbolic link", () => {
    const link = path.join(work, "embed-link.mjs");
    symlinkSync(EMBED, link);
    const output = path.join(work, "page_assets.cpp");
    const result = spawnSync(process.execPath, [link, dist, mascot, output], {
      encoding: "utf8",
    });

    expect(result.status).toBe(0);
    expect(existsSync(output)).toBe(true);
  });

  it("fails without writing when the page is not right", () => {
    rmSync(path.join(dist, "assets/index-Zz9_aaaa.css"));
    const output = path.join(work, "page_assets.cpp");
    const result = run([dist, mascot, output]);

    expect(result.status).toBe(1);
    expect(result.stderr).toContain("one style sheet");
    expect(existsSync(output)).toBe(false);
  });

  it("shows its usage when not given three paths", () => {
    const result = run([dist]);
    expect(result.status).toBe(2);
    expect(result.stderr).toContain("usage:");
  });
});
