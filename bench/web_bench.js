// The WebAssembly side of bench/web_bench.py: web_bench.js MODULE VERIFIER_JS RECORD_FILE loads
// the compiled verifier as the Node.js program does, then for each line "COUNT" on standard input
// verifies the record COUNT times and answers "ELAPSED CPU" in seconds.
const fs = require('fs');
const vm = require('vm');
const readline = require('readline');

const [modulePath, verifierPath, recordPath] = process.argv.slice(2);
vm.runInThisContext(fs.readFileSync(verifierPath, 'utf8'), { filename: verifierPath });
const factory = require(require('path').resolve(modulePath));
const record = fs.readFileSync(recordPath).subarray(0, -1);

factory().then((module) => {
  // eslint-disable-next-line no-undef
  const verifier = ovrinVerifier(module);
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    const count = Number(line);
    const cpu = process.cpuUsage();
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; i += 1) {
      if (!verifier.verify(record, null, null).valid) throw new Error('the record did not verify');
    }
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    const used = process.cpuUsage(cpu);
    process.stdout.write(`${elapsed} ${(used.user + used.system) / 1e6}\n`);
  });
});
