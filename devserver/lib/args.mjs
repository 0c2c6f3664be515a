// Command-line parsing shared by server.mjs, seed.mjs and token.mjs.
//
// spec describes the accepted options: { name: { type: 'string' | 'boolean' | 'list', default } }.
// Values are given as "--name value" or "--name=value"; a 'list' option may repeat. Unknown
// options and missing values throw, so that a typo never silently changes what runs.
export function parseArgs(argv, spec) {
  const out = {};
  for (const [name, opt] of Object.entries(spec)) {
    if (opt.type === 'list') out[name] = [];
    else if (opt.type === 'boolean') out[name] = false;
    else out[name] = opt.default;
  }
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('--')) throw new Error(`unexpected argument "${arg}"`);
    let name = arg.slice(2);
    let value;
    const eq = name.indexOf('=');
    if (eq >= 0) {
      value = name.slice(eq + 1);
      name = name.slice(0, eq);
    }
    const opt = spec[name];
    if (!opt) throw new Error(`unknown option "--${name}"`);
    if (opt.type === 'boolean') {
      if (value !== undefined) throw new Error(`option "--${name}" takes no value`);
      out[name] = true;
      continue;
    }
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new Error(`option "--${name}" needs a value`);
      value = argv[++i];
    }
    if (opt.type === 'list') out[name].push(value);
    else out[name] = value;
  }
  return out;
}

// Parses a decimal integer option, with an error that names the option.
export function parseIntOption(name, text, { min = -Infinity, max = Infinity } = {}) {
  if (!/^-?\d+$/.test(String(text))) throw new Error(`option "--${name}" needs an integer, got "${text}"`);
  const n = Number(text);
  if (n < min || n > max) throw new Error(`option "--${name}" must lie between ${min} and ${max}`);
  return n;
}
