// The tally of a test script's checks: a failed check is written at once,
// and `report` writes the counts and ends the process, with 1 if any failed.
let failures = 0;
let passed = 0;

export function check(ok, what) {
  if (ok) {
    ++passed;
  } else {
    ++failures;
    console.error(`FAILED: ${what}`);
  }
}

export function report() {
  console.log(`${passed} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}
