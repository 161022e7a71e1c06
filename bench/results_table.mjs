// Turns the benchmarks' rows (one JSON object a line, see bench_rows.hpp)
// into the Markdown results table, headed by the machine's figures.
//   node bench/results_table.mjs ROWS_FILE MACHINE_TEXT
import { readFileSync } from 'node:fs';

const [rowsFile, machine] = process.argv.slice(2);
const rows = readFileSync(rowsFile, 'utf8').split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
const cell = (text) => String(text ?? '').replaceAll('|', '\\|');
const met = (value) => (value === true ? 'met' : value === false ? '**not met**' : '');
const lines = [
  '# Benchmark results',
  '',
  machine,
  '',
  'Ratios are Veltra\'s figure over the peer\'s (rates: higher is better; times: lower is better), each the median of',
  'rounds that alternate between the two clients in one run. Written by `scripts/bench`.',
  '',
  '| what | Veltra | peer | ratio | goal | met |',
  '|---|---|---|---|---|---|',
  ...rows.map((r) => `| ${cell(r.what)} | ${cell(r.veltra)} | ${cell(r.peer)} | ${r.ratio == null ? '' : `${r.ratio.toFixed(2)}×`} | ${cell(r.goal)} | ${met(r.met)} |`),
];
console.log(lines.join('\n'));
