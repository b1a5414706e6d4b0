// The node side of bench/lib.sh: the access key the workstation is started
// with, and result rows for bench/all.sh's table.
import { appendFileSync, readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';

// Set by bench/lib.sh; drawn here when a node bench is run on its own.
export const ACCESS_KEY = process.env.TOVEL_ACCESS_KEY || randomBytes(24).toString('base64url');
process.env.TOVEL_ACCESS_KEY = ACCESS_KEY;
export const AUTH = { Authorization: `Bearer ${ACCESS_KEY}` };

// The address a browser opens: the key in the query once, a cookie after.
export const pageAddress = (serverUrl) => `${serverUrl}/?key=${encodeURIComponent(ACCESS_KEY)}`;

const LOADED = 0.9;

// Prints "NAME: FIGURE (goal GOAL, met) [load L]" and adds a row to the
// table of bench/all.sh when BENCH_RESULTS names a file.
// The load is shown as bench/lib.sh's bench_load_note shows it.
export function benchResult(name, figure, goal, met) {
  const now = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const start = process.env.BENCH_START_LOAD;
  const load = start ? `start ${start} end ${now}` : now;
  const note = Number(start ?? now) > LOADED ? ' UNDER LOAD' : '';
  console.log(`${name}: ${figure} (goal ${goal}, ${met ? 'met' : 'not met'}) [load ${load}${note}]`);
  if (process.env.BENCH_RESULTS) {
    appendFileSync(process.env.BENCH_RESULTS, `${name}\t${figure}\t${goal}\t${met ? 'yes' : 'no'}\t${load}${note}\n`);
  }
}
