// An independent AES70 controller (the aes70 npm library) on one device, driven line by line,
// for tests that check that other controllers and a device see each other's changes:
//   node controller.mjs HOST:PORT
// Once connected and the device's role map is read it prints "ready N" (N role paths). Then it
// reads commands from standard input, one a line, and answers each in order with one line:
//   get ROLE          -> "value JSON"   reads the object's value from the device
//   set ROLE JSON     -> "ok"           sets it
//   watch ROLE        -> "ok"           subscribes to its changes; from then on every change
//                                       the device reports prints "changed ROLE JSON" (and the
//                                       change type after it when it is not CurrentChanged)
// or "error: TEXT". An object is found by its role (the last part of its role path in the
// library's role map); its value is the first property its own class adds (Setting of a
// boolean actuator, Gain of a gain, Position of a switch, ...). "changed" lines may come between
// answers, never inside one. At the end of its input it closes the connection and exits 0; when
// the device closes the connection it prints "closed" and exits 2.
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(HERE, 'node_modules', 'aes70', 'package.json'))) {
  console.log(`error: the aes70 package is not installed; run: npm ci --prefix ${HERE}`);
  process.exit(1);
}
const { RemoteDevice, RemoteError } = await import('aes70/src/Controller.js');
const { TCPConnection } = await import('aes70/src/controller/TCP.js');
const { Arguments } = await import('aes70/src/signature_parser.js');
const { OcaStatus, OcaPropertyChangeType } = await import('aes70/src/Types.js');

const CALL_TIMEOUT_MS = 5_000;
const KEEPALIVE_SECONDS = 1;
const SEPARATOR = '/';

function describeError(e) {
  if (e instanceof RemoteError) {
    return OcaStatus.value_to_name(e.status.value) ?? `status ${e.status.value}`;
  }
  return e && e.message ? e.message : String(e);
}

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`timeout after ${CALL_TIMEOUT_MS} ms: ${what}`)),
        CALL_TIMEOUT_MS
      );
    }),
  ]).finally(() => clearTimeout(timer));
}

// The property an object's value is: the first one its own class (not a base class) adds.
function mainProperty(object) {
  const properties = object.get_properties();
  const own = properties.properties.find((p) => p !== undefined);
  if (!own) throw new Error(`${object.ClassName} adds no property of its own`);
  return own;
}

function firstValue(result) {
  return result instanceof Arguments ? result.item(0) : result;
}

async function connect(address) {
  const m = /^(.+):(\d+)$/.exec(address ?? '');
  if (!m) throw new Error('usage: node controller.mjs HOST:PORT');
  const connection = await withTimeout(
    TCPConnection.connect({ host: m[1], port: Number(m[2]) }),
    `connect to ${address}`
  );
  const device = new RemoteDevice(connection);
  device.set_keepalive_interval(KEEPALIVE_SECONDS);
  connection.on('close', () => {
    if (!ending) {
      console.log('closed');
      process.exit(2);
    }
  });
  device.on('error', (e) => console.log(`error: connection: ${describeError(e)}`));
  return device;
}

let ending = false;
let device;
try {
  device = await connect(process.argv[2]);
} catch (e) {
  console.log(`error: ${describeError(e)}`);
  process.exit(1);
}

// Role -> object, from the library's role map (paths of roles joined by SEPARATOR).
const byRole = new Map();
try {
  const roleMap = await withTimeout(device.get_role_map(SEPARATOR), 'role map');
  for (const [path, object] of roleMap) byRole.set(path.split(SEPARATOR).pop(), object);
  console.log(`ready ${roleMap.size}`);
} catch (e) {
  console.log(`error: role map: ${describeError(e)}`);
  process.exit(1);
}

function objectOf(role) {
  const object = byRole.get(role);
  if (!object) throw new Error(`no object with role ${role}`);
  return object;
}

const watched = new Set();

const COMMANDS = {
  async get(role) {
    const object = objectOf(role);
    const property = mainProperty(object);
    const getter = property.getter(object);
    if (!getter) throw new Error(`${object.ClassName}.${property.name} has no getter`);
    const value = firstValue(await withTimeout(getter(), `get ${role}`));
    return `value ${JSON.stringify(value)}`;
  },
  async set(role, text) {
    const object = objectOf(role);
    const property = mainProperty(object);
    const setter = property.setter(object);
    if (!setter) throw new Error(`${object.ClassName}.${property.name} has no setter`);
    await withTimeout(setter(JSON.parse(text)), `set ${role}`);
    return 'ok';
  },
  async watch(role) {
    const object = objectOf(role);
    if (watched.has(role)) return 'ok';
    const event = mainProperty(object).event(object);
    if (!event) throw new Error(`${object.ClassName} has no change event for its value`);
    await withTimeout(
      event.subscribe((value, changeType) => {
        const type =
          changeType.value === OcaPropertyChangeType.CurrentChanged.value
            ? ''
            : ` ${OcaPropertyChangeType.value_to_name(changeType.value) ?? changeType.value}`;
        console.log(`changed ${role} ${JSON.stringify(firstValue(value))}${type}`);
      }),
      `watch ${role}`
    );
    watched.add(role);
    return 'ok';
  },
};

async function run(line) {
  const [command, ...words] = line.trim().split(/\s+/);
  const handler = COMMANDS[command];
  if (!handler || handler.length !== words.length) {
    return `error: unknown command "${line.trim()}" (get ROLE, set ROLE JSON, watch ROLE)`;
  }
  try {
    return await handler(...words);
  } catch (e) {
    return `error: ${describeError(e)}`;
  }
}

// Commands run one after another, so that answers come in the order of the commands.
let queue = Promise.resolve();
const input = createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (!line.trim()) return;
  queue = queue.then(() => run(line)).then((answer) => console.log(answer));
});
input.on('close', () => {
  queue.then(() => {
    ending = true;
    device.close();
    process.exit(0);
  });
});
