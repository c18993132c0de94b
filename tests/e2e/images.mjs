// Pictures the tests save and read: a binary PPM (P6) screen image read into pixels and written
// as PNG, and the size of a PNG.

import zlib from "node:zlib";

/** Reads a binary PPM with a maximum value of 255: { width, height, rgb }. */
export function readPpm(buffer) {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(
    buffer.subarray(0, 64).toString("latin1"),
  );
  if (!header) throw new Error("not a binary PPM with 8-bit samples");
  const width = Number(header[1]);
  const height = Number(header[2]);
  const rgb = buffer.subarray(header[0].length);
  if (rgb.length !== width * height * 3)
    throw new Error("the PPM's pixel data has the wrong length");
  return { width, height, rgb };
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

/** Encodes 8-bit RGB pixels as a PNG file. */
export function encodePng({ width, height, rgb }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type: RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    rows[y * (width * 3 + 1)] = 0; // filter: none
    rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The size of a PNG file, from its header. */
export function pngSize(buffer) {
  const signature = Buffer.from([
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
  ]);
  if (
    !buffer.subarray(0, 8).equals(signature) ||
    buffer.toString("latin1", 12, 16) !== "IHDR"
  ) {
    throw new Error("not a PNG file");
  }
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

/** How many different colours the rectangle of the image holds. */
export function distinctColours({ width, rgb }, { x, y, w, h }) {
  const colours = new Set();
  for (let row = y; row < y + h; ++row) {
    for (let col = x; col < x + w; ++col) {
      const i = (row * width + col) * 3;
      colours.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
    }
  }
  return colours.size;
}
