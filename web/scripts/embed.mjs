#!/usr/bin/env node
// Writes the C++ source that embeds the built page into the program: the five page files
// compressed with Brotli (PAGE_ASSETS) and the content-security policy's hashes of the two
// scripts (SCRIPT_HASHES), as declared in src/app/page_assets.hpp.
//
//   node scripts/embed.mjs <built page folder> <mascot PNG> <output .cpp>
//
// The built page must hold exactly index.html, assets/index-<hash>.js,
// assets/app-<hash>.js and assets/index-<hash>.css, and index.html must refer to the main
// module and the style sheet and hold no inline script; anything else stops the build.

import { createHash } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  realpathSync,
  renameSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, brotliDecompressSync, constants } from "node:zlib";

/** @typedef {{ path: string, media_type: string, content: Buffer }} PageFile */

export const MEDIA_TYPES = Object.freeze({
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
});

export const MASCOT_PATH = "/images/pico-kun.png";

const HASHED = "[A-Za-z0-9_-]+";
/** The built files in table order, as paths relative to the built page folder. */
const BUILT_FILES = [
  { role: "entry document", pattern: /^index\.html$/ },
  { role: "main module", pattern: new RegExp(`^assets/index-${HASHED}\\.js$`) },
  { role: "lazy chunk", pattern: new RegExp(`^assets/app-${HASHED}\\.js$`) },
  {
    role: "style sheet",
    pattern: new RegExp(`^assets/index-${HASHED}\\.css$`),
  },
];

const PNG_SIGNATURE = Buffer.from([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
]);

/**
 * Every file under a folder, as relative paths with "/" separators, sorted.
 * @param {string} dir
 * @returns {string[]}
 */
export function list_files(dir) {
  /** @type {string[]} */
  const found = [];
  /** @param {string} sub */
  const walk = (sub) => {
    for (const entry of readdirSync(path.join(dir, sub), {
      withFileTypes: true,
    })) {
      const relative = sub === "" ? entry.name : `${sub}/${entry.name}`;
      if (entry.isDirectory()) walk(relative);
      else found.push(relative);
    }
  };
  walk("");
  return found.sort();
}

/**
 * The media type of a path, by its extension.
 * @param {string} file
 * @returns {string}
 */
export function media_type(file) {
  const type =
    MEDIA_TYPES[/** @type {keyof typeof MEDIA_TYPES} */ (path.extname(file))];
  if (type === undefined) throw new Error(`no media type for ${file}`);
  return type;
}

/**
 * Checks that the entry document refers to the main module and the style sheet, to nothing
 * else under /assets/, and holds no inline script.
 * @param {string} html
 * @param {string} main_module the main module's path, "/assets/index-<hash>.js"
 * @param {string} style_sheet the style sheet's path, "/assets/index-<hash>.css"
 */
export function check_entry_document(html, main_module, style_sheet) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>/gi)].map(
    (m) => m[1] ?? "",
  );
  for (const attributes of scripts) {
    if (!/\bsrc\s*=/i.test(attributes)) {
      throw new Error("index.html holds an inline script");
    }
  }
  const references = [...html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/gi)]
    .map((m) => m[1] ?? "")
    .filter((ref) => ref.startsWith("/assets/"));
  const wanted = [main_module, style_sheet];
  for (const ref of wanted) {
    if (!references.includes(ref))
      throw new Error(`index.html does not refer to ${ref}`);
  }
  for (const ref of references) {
    if (!wanted.includes(ref))
      throw new Error(`index.html refers to ${ref}, not built`);
  }
}

/**
 * The five page files in table order, checked.
 * @param {string} page_dir the built page folder
 * @param {string} mascot_png the mascot picture
 * @returns {PageFile[]}
 */
export function collect_page_files(page_dir, mascot_png) {
  const files = list_files(page_dir);
  const unexpected = files.filter(
    (f) => !BUILT_FILES.some(({ pattern }) => pattern.test(f)),
  );
  if (unexpected.length > 0) {
    throw new Error(
      `unexpected files in the built page: ${unexpected.join(", ")}`,
    );
  }
  /** @type {PageFile[]} */
  const page = BUILT_FILES.map(({ role, pattern }) => {
    const matching = files.filter((f) => pattern.test(f));
    if (matching.length !== 1) {
      throw new Error(
        `the built page must hold one ${role}, it holds ${matching.length}` +
          (matching.length > 0 ? `: ${matching.join(", ")}` : ""),
      );
    }
    const file = /** @type {string} */ (matching[0]);
    return {
      path: `/${file}`,
      media_type: media_type(file),
      content: readFileSync(path.join(page_dir, file)),
    };
  });
  const [entry, main_module, , style_sheet] = /** @type {PageFile[]} */ (page);
  check_entry_document(
    /** @type {PageFile} */ (entry).content.toString("utf8"),
    /** @type {PageFile} */ (main_module).path,
    /** @type {PageFile} */ (style_sheet).path,
  );

  const mascot = readFileSync(mascot_png);
  if (!mascot.subarray(0, PNG_SIGNATURE.length).equals(PNG_SIGNATURE)) {
    throw new Error(`${mascot_png} is not a PNG file`);
  }
  page.push({
    path: MASCOT_PATH,
    media_type: media_type(MASCOT_PATH),
    content: mascot,
  });
  return page;
}

/**
 * A CSP hash source of a script: "'sha256-" + Base64 of the SHA-256 digest + "'".
 * @param {Buffer} content
 * @returns {string}
 */
export function script_hash(content) {
  return `'sha256-${createHash("sha256").update(content).digest("base64")}'`;
}

/**
 * Brotli at quality 11, checked by decompressing it again.
 * @param {Buffer} content
 * @param {string} type the file's media type
 * @returns {Buffer}
 */
export function compress(content, type) {
  const compressed = brotliCompressSync(content, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: type.startsWith("text/")
        ? constants.BROTLI_MODE_TEXT
        : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: content.length,
    },
  });
  if (!brotliDecompressSync(compressed).equals(content)) {
    throw new Error("Brotli did not give the content back");
  }
  return compressed;
}

/**
 * A C++ string literal of a text made of printable ASCII characters only.
 * @param {string} text
 * @returns {string}
 */
function cpp_string(text) {
  if (!/^[\x20-\x7e]*$/.test(text))
    throw new Error(`not printable ASCII: ${text}`);
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/**
 * The bytes as the lines of a C++ array initializer, 16 hex bytes a line.
 * @param {Buffer} bytes
 * @returns {string}
 */
function cpp_bytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 16) {
    const row = [...bytes.subarray(i, i + 16)].map(
      (b) => `0x${b.toString(16).padStart(2, "0")}`,
    );
    lines.push(`    ${row.join(", ")},`);
  }
  return lines.join("\n");
}

/**
 * The C++ source defining PAGE_ASSETS and SCRIPT_HASHES.
 * @param {PageFile[]} page the five page files in table order
 * @returns {string}
 */
export function render_cpp(page) {
  if (page.length !== 5)
    throw new Error(`five page files expected, got ${page.length}`);
  const scripts = page.filter((f) => f.media_type === "text/javascript");
  const arrays = page.map((file, i) => {
    const compressed = compress(file.content, file.media_type);
    return (
      `// ${file.path}: ${file.content.length} bytes, ${compressed.length} compressed.\n` +
      `constexpr unsigned char asset_${i}[] = {\n${cpp_bytes(compressed)}\n};\n`
    );
  });
  const table = page
    .map(
      (f, i) =>
        `    {${cpp_string(f.path)}, ${cpp_string(f.media_type)}, asset_${i}},`,
    )
    .join("\n");
  const hashes = scripts
    .map((f) => `    ${cpp_string(script_hash(f.content))},`)
    .join("\n");
  return `// Generated by web/scripts/embed.mjs from the built page. Do not edit.
#include "app/page_assets.hpp"

namespace tapsmith {

namespace {

${arrays.join("\n")}
}  // namespace

constinit const std::array<PageAsset, 5> PAGE_ASSETS{{
${table}
}};

constinit const std::array<std::string_view, 2> SCRIPT_HASHES{{
${hashes}
}};

}  // namespace tapsmith
`;
}

/**
 * Writes a file through a temporary file beside it, so that a stopped run leaves no cut
 * source behind. A file that already holds the text is left alone, so that the build does
 * not compile the same page again.
 * @param {string} file
 * @param {string} text
 */
function write_if_changed(file, text) {
  if (existsSync(file) && readFileSync(file, "utf8") === text) return;
  mkdirSync(path.dirname(file), { recursive: true });
  const temporary = `${file}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

/** @param {string[]} args */
function main(args) {
  if (args.length !== 3) {
    process.stderr.write(
      "usage: node scripts/embed.mjs <built page folder> <mascot PNG> <output .cpp>\n",
    );
    return 2;
  }
  const [page_dir, mascot_png, output] =
    /** @type {[string, string, string]} */ (args);
  try {
    write_if_changed(
      output,
      render_cpp(collect_page_files(page_dir, mascot_png)),
    );
  } catch (error) {
    process.stderr.write(
      `embed.mjs: ${error instanceof Error ? error.message : error}\n`,
    );
    return 1;
  }
  return 0;
}

// Run as a command (also through a symbolic link), not when imported by the tests.
if (
  process.argv[1] !== undefined &&
  realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url))
) {
  process.exitCode = main(process.argv.slice(2));
}
