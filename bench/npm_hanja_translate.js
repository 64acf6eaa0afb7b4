// The npm hanja package's translate on a text file, timed once: node npm_hanja_translate.js
// NODE_MODULES_DIR TEXT_FILE. Prints "npm hanja: BYTES bytes in SECONDS s" and writes the
// translated text beside the input (TEXT_FILE.npm.txt) for comparing readings.
const path = require('path');
const fs = require('fs');
const hanja = require(path.join(process.argv[2], 'hanja')).default;
const text = fs.readFileSync(process.argv[3], 'utf8');
const bytes = Buffer.byteLength(text, 'utf8');
const start = process.hrtime.bigint();
const result = hanja.translate(text, 'SUBSTITUTION');
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
fs.writeFileSync(process.argv[3] + '.npm.txt', result);
console.log(`npm hanja: ${bytes} bytes in ${seconds.toFixed(3)} s`);
