// ovrin-verify: `ovrin-tool verify` for Node.js, on the same library compiled to WebAssembly.
// The verdict lines and the exit status are the tool's for the same input.
const USAGE = `Usage: ovrin-verify [OPTIONS] [FILE]
Tell for each record (one a line, FILE, --input or standard input) whether it proves its box:
one JSON verdict a line.
  --context TEXT      every record must carry exactly this context (default: the empty one)
  --context-hex HEX   the same context as hexadecimal bytes
  --any-context       a record may carry any context
  --opening FILE      also check the holder's openings, one a line: the nth opens the nth record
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
    input: null };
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

async function main() {
  const options = parseArguments(process.argv.slice(2));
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
    records = ovrinLines(read(options.input, '--input'), inputName);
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
    const verdict = verifier.verify(record.bytes, openings ? openings[i].bytes : null, context);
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

main();
