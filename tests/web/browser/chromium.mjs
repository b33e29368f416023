// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser test and the benchmark share: how Debian's Chromium is started, and the
// command line's "--name value" pairs.

// Headless Chromium as CI can run it: as root (no sandbox), without a GPU, and with nothing that
// would reach out to the internet on its own.
export const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// {name: value} of "--name value" pairs.
export function parseArgs(argv) {
  const args = {};
  for (let i = 0; i + 1 < argv.length; ++i)
    if (argv[i].startsWith('--'))
      args[argv[i].slice(2)] = argv[++i];
  return args;
}
