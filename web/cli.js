// ovrin-verify: `ovrin-tool verify` for Node.js, on the same library compiled to WebAssembly.
// The verdict lines and the exit status are the tool's for the same input.
const USAGE = `Usage: ovrin-verify [verify] [OPTIONS] [FILE]
       ovrin-verify locate (--public-key HEX --commitment HEX | [--input FILE])
       ovrin-verify cell --lat DEGREES --lon DEGREES
Tell for each record (one a line, FILE, --input or standard input) whether it proves its box:
one JSON verdict a line. locate finds the cell an address record commits to; cell gives the
cell of a coordinate, as ovrin-tool's commands of those names do.
  --context TEXT      every record must carry exactly this context (default: the empty one)
  --context-hex HEX   the same context as hexadecimal bytes
  --any-context       a record may carry any context
  --opening FILE      also check the holder's openings, one a line: the nth opens the nth record
  --nonce HEX         the nonce this verifier sent, which a version 2 opening must name
  --input FILE        read the records from this file (- for standard input)
  --jobs N            accepted as the tool accepts it; one thread verifies
Exit status: 0 every record is valid; 1 some record is not, or none was read; 2 an error.
`;

const fs = require('fs');

function fail(message) {
  process.stderr.write(`ovrin-verify: ${message}\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const options = { context: new Uint8Array(0), contextGiven: null, any: false, opening: null,
    nonce: new Uint8Array(0), input: null };
  const value = (i, name) => {
    if (i + 1 >= argv.length) fail(`${name} needs a value`);
    return argv[i + 1];
  };
  const setContext = (name, bytes) => {
    if (options.contextGiven) fail(`${name} and ${options.contextGiven} exclude each other`);
    options.contextGiven = name;
    options.context = bytes;
  };
  for (let i = 0; i < argv.length; i += 1) {
    let arg = argv[i];
    let inline = null;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      inline = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const take = (name) => {
      if (inline !== null) return inline;
      const v = value(i, name);
      i += 1;
      return v;
    };
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(USAGE);
      process.exit(0);
    } else if (arg === '--context') {
      setContext('--context', Buffer.from(take(arg), 'utf8'));
    } else if (arg === '--context-hex') {
      const hex = take(arg);
      if (hex.length % 2 !== 0) fail('--context-hex: an odd number of hexadecimal digits');
      if (!/^[0-9a-fA-F]*$/.test(hex)) fail('--context-hex: not hexadecimal digits');
      setContext('--context-hex', Buffer.from(hex, 'hex'));
    } else if (arg === '--any-context') {
      options.any = true;
    } else if (arg === '--opening') {
      options.opening = take(arg);
    } else if (arg === '--nonce') {
      const hex = take(arg);
      if (hex.length % 2 !== 0) fail('--nonce: an odd number of hexadecimal digits');
      const bad = hex.search(/[^0-9a-fA-F]/);
      if (bad >= 0) fail(`--nonce: not a hexadecimal digit at position ${bad + 1}`);
      options.nonce = Buffer.from(hex, 'hex');
      if (options.nonce.length > OVRIN_MAX_NONCE) {
        fail(`--nonce: ${options.nonce.length} bytes, more than the ${OVRIN_MAX_NONCE} an opening answers`);
      }
    } else if (arg === '--jobs') {
      // Taken for the tool's sake: one thread verifies here.
      const jobs = take(arg);
      if (!/^[0-9]+$/.test(jobs) || Number(jobs) < 1 || Number(jobs) > 1024) {
        fail(`--jobs: ${jobs} is not a number from 1 to 1024`);
      }
    } else if (arg === '--input') {
      if (options.input !== null) fail('give the records once');
      options.input = take(arg);
    } else if (arg.startsWith('-') && arg !== '-') {
      fail(`unknown option ${arg}; see --help`);
    } else {
      if (options.input !== null) fail('give the records once');
      options.input = arg;
    }
  }
  if (options.any && options.contextGiven) fail(`--any-context and ${options.contextGiven} exclude each other`);
  if (options.context.length > OVRIN_MAX_CONTEXT) {
    fail(`${options.contextGiven}: ${options.context.length} bytes, more than the 1024 a record can carry`);
  }
  return options;
}

function read(path, what) {
  try {
    return path === null || path === '-' ? fs.readFileSync(0) : fs.readFileSync(path);
  } catch (error) {
    fail(`${what}: cannot read ${path === null || path === '-' ? 'standard input' : path}: ${error.message}`);
  }
  return null;
}

function count(n, noun) {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

async function verify(argv) {
  const options = parseArguments(argv);
  const verifier = ovrinVerifier(await ovrinModule());
  const inputName = options.input === null || options.input === '-' ? 'standard input' : options.input;
  let records;
  let openings = null;
  try {
    if (options.opening !== null) {
      openings = ovrinLines(read(options.opening, '--opening'), options.opening);
      for (const opening of openings) {
        const error = verifier.openingError(opening.bytes);
        if (error) fail(`--opening: ${options.opening}, line ${opening.number}: ${error}`);
      }
    }
    records = ovrinLines(read(options.input, '--input'), inputName, true);
  } catch (error) {
    fail(error.message);
  }
  if (openings !== null && openings.length !== records.length) {
    fail(`--opening: ${options.opening} holds ${count(openings.length, 'opening')} for ` +
      `${count(records.length, 'record')}; the nth opens the nth`);
  }
  const context = options.any ? null : options.context;
  let allValid = true;
  const out = [];
  records.forEach((record, i) => {
    const verdict = verifier.verify(record.bytes, openings ? openings[i].bytes : null, context,
      options.nonce, record.number);
    allValid = allValid && verdict.valid;
    out.push(verdict.line, '\n');
  });
  process.stdout.write(out.join(''));
  if (records.length === 0) {
    process.stderr.write('ovrin-verify: no record read\n');
    process.exitCode = 1;
    return;
  }
  process.exitCode = allValid ? 0 : 1;
}

// A double as the tool's JSON writer gives it: the shortest digits that read back, fixed from
// 1e-5 to 1e15 (an integer with ".0"), else d.ddde+XX.
function jsonDouble(x) {
  if (x === 0) return Object.is(x, -0) ? '-0.0' : '0.0';
  const [mantissa, exponent] = Math.abs(x).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const k = digits.length;
  const n = Number(exponent) + 1;
  let text;
  if (k <= n && n <= 15) {
    text = `${digits}${'0'.repeat(n - k)}.0`;
  } else if (n > 0 && n <= 15) {
    text = `${digits.slice(0, n)}.${digits.slice(n)}`;
  } else if (n > -4 && n <= 0) {
    text = `0.${'0'.repeat(-n)}${digits}`;
  } else {
    const e = n - 1;
    text = `${k === 1 ? digits : `${digits[0]}.${digits.slice(1)}`}e${e < 0 ? '-' : '+'}` +
      String(Math.abs(e)).padStart(2, '0');
  }
  return (x < 0 ? '-' : '') + text;
}

function options(argv, names) {
  const found = {};
  for (let i = 0; i < argv.length; i += 1) {
    let arg = argv[i];
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(USAGE);
      process.exit(0);
    }
    let value = null;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (!names.includes(arg)) fail(`unknown option ${arg}; see --help`);
    if (value === null) {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      i += 1;
      value = argv[i];
    }
    found[arg] = value;
  }
  return found;
}

function locationLine(verifier, publicKey, commitment) {
  const located = verifier.locate(publicKey, commitment);
  const key = JSON.stringify(located.publicKey);
  if (located.cell === null) {
    return { line: `{"publicKey":${key},"cell":null,"reason":${JSON.stringify(located.reason)}}`,
      found: false };
  }
  return { line: `{"publicKey":${key},"cell":[${located.cell.join(',')}],"lat":` +
    `${jsonDouble(located.lat)},"lon":${jsonDouble(located.lon)}}`, found: true };
}

async function locate(argv) {
  const given = options(argv, ['--public-key', '--commitment', '--input']);
  if (('--public-key' in given) !== ('--commitment' in given)) {
    fail('locate: give --public-key with --commitment');
  }
  const verifier = ovrinVerifier(await ovrinModule());
  if ('--public-key' in given) {
    const { line, found } = locationLine(verifier, given['--public-key'], given['--commitment']);
    process.stdout.write(`${line}\n`);
    process.exitCode = found ? 0 : 1;
    return;
  }
  const input = given['--input'] ?? null;
  const name = input === null || input === '-' ? 'standard input' : input;
  let lines;
  try {
    lines = ovrinLines(read(input, '--input'), name);
  } catch (error) {
    fail(error.message);
  }
  const out = [];
  let all = true;
  for (const { bytes, number } of lines) {
    let record;
    try {
      record = JSON.parse(Buffer.from(bytes).toString('utf8'));
    } catch (error) {
      fail(`${name}, line ${number}: not a record`);
    }
    if (typeof record.publicKey !== 'string' || typeof record.locationCommitment !== 'string') {
      fail(`${name}, line ${number}: not a record`);
    }
    const { line, found } = locationLine(verifier, record.publicKey, record.locationCommitment);
    all = all && found;
    out.push(line, '\n');
  }
  process.stdout.write(out.join(''));
  if (lines.length === 0) {
    process.stderr.write('ovrin-verify: no record read\n');
    process.exitCode = 1;
    return;
  }
  process.exitCode = all ? 0 : 1;
}

async function cell(argv) {
  const given = options(argv, ['--lat', '--lon']);
  if (!('--lat' in given) || !('--lon' in given)) fail('cell: give --lat and --lon');
  const number = (name, limit) => {
    const text = given[name].trim();
    const value = Number(text);
    if (text === '' || !Number.isFinite(value)) fail(`${name}: ${JSON.stringify(given[name])} is not a number`);
    if (value < -limit || value > limit) fail(`${name}: ${text} is outside [-${limit}, ${limit}]`);
    return value;
  };
  const lat = number('--lat', 90);
  const lon = number('--lon', 180);
  const verifier = ovrinVerifier(await ovrinModule());
  const answer = verifier.cell(lat, lon);
  if (answer.error !== undefined) fail(answer.error);
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}

const commands = { locate, cell, verify };
const words = process.argv.slice(2);
if (words[0] in commands) {
  commands[words[0]](words.slice(1));
} else {
  verify(words);
}
