// The npm packages a test needs beyond what the page is built with (the
// tests' tools, which Debian lacks, installed by `npm ci` in viewer/ from
// the lock file): a test without one of them is skipped (exit 77), since a
// registry that cannot be reached is no fault of the code.
export const SKIP = 77;

export async function need(name) {
  try {
    return await import(name);
  } catch (e) {
    if (e?.code !== "ERR_MODULE_NOT_FOUND") throw e;
    console.log(`${name} is not installed (npm ci in viewer/ installs it): skipped`);
    process.exit(SKIP);
  }
}
