// The verifier's JavaScript side, shared by the page and the Node.js program: reading a file of
// records (and of openings) as `ovrin-tool verify` reads it, and handing each line to the
// library compiled to WebAssembly. It decides nothing about a record.
const OVRIN_MAX_LINE = 1 << 20;
const OVRIN_MAX_CONTEXT = 1024;
const OVRIN_MAX_NONCE = 64;

// The lines of `bytes` (a Uint8Array) that are not blank or comments, each with its number; a
// carriage return before the line feed and a byte order mark on the first line are not part of
// the line, except for `records`: a record has one byte form, and its parser refuses one with
// either, as the tool's does. Throws for a line over 1 MiB.
function ovrinLines(bytes, name, records = false) {
  const lines = [];
  let start = 0;
  let number = 0;
  while (start < bytes.length) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    const raw = bytes.subarray(start, end);
    let line = raw;
    if (line.length > 0 && line[line.length - 1] === 0x0d) {
      line = line.subarray(0, line.length - 1);
    }
    start = end + 1;
    number += 1;
    if (number === 1 && line[0] === 0xef && line[1] === 0xbb && line[2] === 0xbf) {
      line = line.subarray(3);
    }
    if (line.length > OVRIN_MAX_LINE) throw new Error(`${name}, line ${number}: longer than 1 MiB`);
    let i = 0;
    while (i < line.length && (line[i] === 0x20 || line[i] === 0x09)) i += 1;
    if (i === line.length || line[i] === 0x23) continue;
    lines.push({ bytes: records ? raw : line, number });
  }
  return lines;
}

// The library behind a small interface; `module` is what the compiled module's factory gives.
function ovrinVerifier(module) {
  const encoder = new TextEncoder();
  const copy = (bytes) => {
    const at = module._malloc(bytes.length + 1);
    module.HEAPU8.set(bytes, at);
    return at;
  };
  const release = (at, size) => {
    module.HEAPU8.fill(0, at, at + size);
    module._free(at);
  };
  const asBytes = (text) => (typeof text === 'string' ? encoder.encode(text) : text);
  return {
    // Why `opening` is no opening ("Format: ..."), or "" when it is one.
    openingError(opening) {
      const bytes = asBytes(opening);
      const at = copy(bytes);
      const error = module.UTF8ToString(module._ovrin_web_opening(at, bytes.length));
      release(at, bytes.length);
      module._ovrin_web_forget();
      return error;
    },
    // {line, valid, reason, message, box, lat, lon, context}: `line` the exact verdict, without
    // its line feed; `context` null (any context) or the bytes every record must carry; `nonce`
    // the bytes a version 2 opening must name; `number` the record's line in its input.
    verify(record, opening, context, nonce, number) {
      const recordBytes = asBytes(record);
      const openingBytes = opening == null ? new Uint8Array(0) : asBytes(opening);
      const contextBytes = context == null ? new Uint8Array(0) : asBytes(context);
      const nonceBytes = nonce == null ? new Uint8Array(0) : asBytes(nonce);
      const r = copy(recordBytes);
      const o = copy(openingBytes);
      const c = copy(contextBytes);
      const n = copy(nonceBytes);
      const out = module.UTF8ToString(module._ovrin_web_verify(
        r, recordBytes.length, o, openingBytes.length, opening == null ? 0 : 1, n,
        nonceBytes.length, c, contextBytes.length, context == null ? 1 : 0, number || 0));
      module._ovrin_web_forget();
      release(r, recordBytes.length);
      release(o, openingBytes.length);
      release(c, contextBytes.length);
      release(n, nonceBytes.length);
      const split = out.indexOf('\n');
      const line = out.slice(0, split);
      const verdict = JSON.parse(line);
      const extra = JSON.parse(out.slice(split + 1));
      return {
        line,
        valid: verdict.valid,
        reason: verdict.reason || null,
        message: extra.message,
        box: extra.box,
        lat: verdict.lat,
        lon: verdict.lon,
        context: verdict.context,
      };
    },
    // The cell an address record commits to (the Node.js program's build only): the answer of
    // the library's locate, {cell, lat, lon} or {cell: null, reason}.
    locate(publicKeyHex, commitmentHex) {
      const key = asBytes(publicKeyHex);
      const commitment = asBytes(commitmentHex);
      const k = copy(key);
      const c = copy(commitment);
      const out = JSON.parse(module.UTF8ToString(
        module._ovrin_web_locate(k, key.length, c, commitment.length)));
      module._ovrin_web_forget();
      release(k, key.length);
      release(c, commitment.length);
      if (out.latBits !== undefined) {
        const view = new DataView(new ArrayBuffer(8));
        view.setBigUint64(0, BigInt(`0x${out.latBits}`));
        out.lat = view.getFloat64(0);
        view.setBigUint64(0, BigInt(`0x${out.lonBits}`));
        out.lon = view.getFloat64(0);
        delete out.latBits;
        delete out.lonBits;
      }
      return out;
    },
    // The address cell of a coordinate within range: {cell, bytes, text, locationPoint}.
    cell(lat, lon) {
      const out = JSON.parse(module.UTF8ToString(module._ovrin_web_cell(lat, lon)));
      module._ovrin_web_forget();
      return out;
    },
  };
}
