// End-to-end check of ZeltoAmpEmulator with an independent AES70 controller (the aes70 npm
// library) over OCP.1/TCP:
//   node emulator-check.mjs <path to ZeltoAmpEmulator>
// It runs one device of every model the emulator knows and, on each, walks the object tree and
// the role map, reads every property through the library's getters, sets and reads back a
// mute, a gain and a switch, and waits for property-changed notifications caused by a second
// controller and by the front panel (the emulator's "set" control line). One device is also
// kept idle over several keep-alive periods. Exits 0 when every check passes; otherwise prints
// one line per failure and exits 1. The emulator is always stopped at the end.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const REPOSITORY = join(HERE, '..', '..');

// The library's ES module sources (as encode.mjs uses them), once installed.
if (!existsSync(join(HERE, 'node_modules', 'aes70', 'package.json'))) {
  console.log(`the aes70 package is not installed; run: npm ci --prefix ${HERE}`);
  process.exit(1);
}
const { RemoteDevice, RemoteError } = await import('aes70/src/Controller.js');
const { KeepAlive } = await import('aes70/src/OCA.js');
const { TCPConnection } = await import('aes70/src/controller/TCP.js');
const { Arguments } = await import('aes70/src/signature_parser.js');
const { OcaStatus } = await import('aes70/src/Types.js');
const { OcaDeviceManager, OcaFirmwareManager, OcaSubscriptionManager, OcaPowerManager } =
  await import('aes70/src/controller/ControlClasses.js');
const HOST = '127.0.0.1';
const OVERALL_TIMEOUT_MS = 100_000;
const CALL_TIMEOUT_MS = 5_000;
const NOTIFICATION_TIMEOUT_MS = 5_000;
const KEEPALIVE_SECONDS = 1;
const IDLE_MS = 4_500;
const MIN_DEVICE_KEEPALIVES = 2;
const ROOT_BLOCK = 100;
// The class the emulator gives its impedance sweep data, which the library does not know: it
// must fall back to the nearest standard class it knows.
const PROPRIETARY_CLASS = '1.1.2.65535.0.0.1';
const PROPRIETARY_FALLBACK = 'OcaSensor';

// What is set through the library and read back, per channel (the last channel of each device,
// so that the notification checks on channel 0 start from the defaults).
const SET_AND_READ_BACK = [
  { role: 'Mute', cls: 'OcaBooleanActuator', set: 'SetSetting', get: 'GetSetting', value: true },
  { role: 'Attenuation', cls: 'OcaGain', set: 'SetGain', get: 'GetGain', value: -12.5 },
  {
    role: 'PeakLimiter.Profile',
    cls: 'OcaSwitch',
    set: 'SetPosition',
    get: 'GetPosition',
    value: 2,
  },
];
// A change made by controller B that controller A, subscribed, must be told of.
const REMOTE_CHANGE = { role: 'Attenuation', set: 'SetGain', event: 'OnGainChanged', value: -20 };
// A front-panel change (a control line to the emulator) that controller A must be told of.
const FRONT_PANEL_CHANGE = { role: 'Mute', event: 'OnSettingChanged', json: 'true', value: true };

// ---------------------------------------------------------------------------------------------
// Results

const failures = [];
// "OcaClass.Property (method L.I)" -> set of device identifiers answering NotImplemented.
const notImplemented = new Map();
// Return values the library decodes but cannot encode again, so that their bytes are only
// checked for length.
const libraryCannotEncode = new Set();

function fail(device, check, message) {
  failures.push(`${device} ${check}: ${message}`);
  console.log(`FAIL ${device} ${check}: ${message}`);
}

function hex(buffer) {
  return buffer ? Buffer.from(buffer).toString('hex') : '';
}

function statusName(value) {
  return OcaStatus.value_to_name(value) ?? `status ${value}`;
}

function describeError(e) {
  if (e instanceof RemoteError) return statusName(e.status.value);
  return e && e.message ? e.message : String(e);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timeout after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

function classIdText(classId) {
  return Array.from(classId, (c) => c.charCodeAt(0)).join('.');
}

// ---------------------------------------------------------------------------------------------
// The models the emulator knows: names from Common's model list, channel counts from the
// simulated amplifier's model table (entries in the same order).

function knownModels() {
  const namesSource = readFileSync(
    join(REPOSITORY, 'Common/include/device/AmplifierModels.hpp'),
    'utf8'
  );
  const tableSource = readFileSync(join(REPOSITORY, 'SimulatedAmp/src/ModelTable.cpp'), 'utf8');
  const list = /kAmplifierModelNames\s*\{([^}]*)\}/.exec(namesSource);
  if (!list) throw new Error('cannot find kAmplifierModelNames in AmplifierModels.hpp');
  const names = [...list[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  // {name, channels, fuseLimiter, powerPool, bridge, toneGuard}
  const entries = new Map(
    [
      ...tableSource.matchAll(
        /kAmplifierModelNames\[(\d+)\]\),\s*(\d+),\s*(\w+),\s*(\w+),\s*(\w+),\s*(\w+)\}/g
      ),
    ].map((m) => [Number(m[1]), { channels: Number(m[2]), toneGuard: m[6] === 'true' }])
  );
  if (names.length === 0 || entries.size !== names.length) {
    throw new Error(
      `model table mismatch: ${names.length} names, ${entries.size} entries in ModelTable.cpp`
    );
  }
  return names.map((name, i) => ({ name, ...entries.get(i) }));
}

// ---------------------------------------------------------------------------------------------
// The emulator process

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen(port, HOST, () => server.close(() => resolve(true)));
  });
}

// A first port with `count` free ports from it (the emulator takes consecutive ports). Looked
// for below the ephemeral range (32768 and up on Linux): the ports right after a fresh ephemeral
// one are the next ones that the connections of other tests running beside this one get.
async function freePortRange(count) {
  for (let attempt = 0; attempt < 50; ++attempt) {
    const first = 20000 + Math.floor(Math.random() * (32000 - count - 20000));
    let free = true;
    for (let p = first; p < first + count && free; ++p) free = await portIsFree(p);
    if (free) return first;
  }
  throw new Error(`no ${count} consecutive free ports found`);
}

class Emulator {
  constructor(binary, fleetFile, firstPort) {
    this.exited = null;
    this.stderr = '';
    this.lines = [];
    this.waiters = [];
    this.child = spawn(
      binary,
      [
        '--fleet',
        fleetFile,
        '--first-address',
        HOST,
        '--port-per-device',
        '--port',
        String(firstPort),
      ],
      { stdio: ['pipe', 'pipe', 'pipe'] }
    );
    this.child.on('error', (e) => this.onExit(`cannot start: ${e.message}`));
    this.child.on('exit', (code, signal) => this.onExit(`exited (code ${code}, signal ${signal})`));
    this.child.stderr.on('data', (d) => (this.stderr += d));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) waiter.resolve(line);
      else this.lines.push(line);
    });
  }

  onExit(why) {
    this.exited = why;
    for (const waiter of this.waiters.splice(0)) {
      waiter.reject(new Error(`emulator ${why}: ${this.stderr.trim()}`));
    }
  }

  nextLine(what) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    if (this.exited) return Promise.reject(new Error(`emulator ${this.exited}: ${this.stderr}`));
    return withTimeout(
      new Promise((resolve, reject) => this.waiters.push({ resolve, reject })),
      CALL_TIMEOUT_MS,
      what
    );
  }

  // The "device IDENTIFIER MODEL HOST:PORT" lines, one per device of the fleet.
  async devices(count) {
    const devices = [];
    while (devices.length < count) {
      const line = await this.nextLine('device lines of the emulator');
      const m = /^device (\S+) (.+) ([\d.]+):(\d+)$/.exec(line);
      if (!m) throw new Error(`unexpected emulator output: ${line}`);
      devices.push({ identifier: m[1], model: m[2], host: m[3], port: Number(m[4]) });
    }
    return devices;
  }

  // Control lines are answered in order, one line each.
  async command(line) {
    this.child.stdin.write(line + '\n');
    return this.nextLine(`answer to "${line}"`);
  }

  stop() {
    if (!this.exited) this.child.kill('SIGKILL');
  }
}

// ---------------------------------------------------------------------------------------------
// Controller connections

// Responses are checked strictly, beyond what the library itself checks: the parameter count
// is the number of values the method returns, the values take exactly the bytes sent, and the
// library encodes the decoded values to the same bytes.
function checkedSendCommand(device, log) {
  const connection = device.connection;
  return (cmd, returnSignature) =>
    connection.send_command(cmd, null).then((response) => {
      const method = `ONo ${cmd.target} method ${cmd.method_level}.${cmd.method_index}`;
      const bytes = response.param_count ? response.parameters : null;
      if (!returnSignature) {
        if (response.param_count !== 0) {
          log(`${method}: returns nothing, device sent ${response.param_count} parameters`);
        }
        return response;
      }
      if (response.param_count !== returnSignature.length || !bytes) {
        log(
          `${method}: returns ${returnSignature.length} values, device sent ` +
            `${response.param_count} (${hex(bytes)})`
        );
        if (!bytes) throw new Error(`${method}: no return values`);
      }
      const values = new Array(returnSignature.length);
      const end = returnSignature.do_decode(new DataView(bytes), 0, values, 0);
      if (end !== bytes.byteLength) {
        log(`${method}: values take ${end} bytes, device sent ${bytes.byteLength} (${hex(bytes)})`);
      } else {
        let again;
        try {
          again = hex(returnSignature.encode(...values));
        } catch (e) {
          // Not the device's fault: the library cannot encode some types it decodes.
          libraryCannotEncode.add(`method ${cmd.method_level}.${cmd.method_index}: ${e.message}`);
        }
        if (again !== undefined && again !== hex(bytes)) {
          log(`${method}: device sent ${hex(bytes)}, the library encodes the values as ${again}`);
        }
      }
      return values.length === 1 ? values[0] : new Arguments(values);
    });
}

async function connect(target, log) {
  const connection = await withTimeout(
    TCPConnection.connect({ host: target.host, port: target.port }),
    CALL_TIMEOUT_MS,
    `connect to ${target.host}:${target.port}`
  );
  const device = new RemoteDevice(connection);
  device.send_command = checkedSendCommand(device, log);
  device.closed = false;
  connection.on('close', () => (device.closed = true));
  // Counted here: the library's own keep-alive timeout measures the time since it last sent,
  // not since it last received, so it would not notice a device that stopped sending.
  device.keepAlivesReceived = 0;
  const incoming = connection.incoming.bind(connection);
  connection.incoming = (pdus) => {
    device.keepAlivesReceived += pdus.filter((pdu) => pdu instanceof KeepAlive).length;
    return incoming(pdus);
  };
  device.on('error', (e) => log(`connection error: ${describeError(e)}`));
  return device;
}

function call(object, method, ...args) {
  return withTimeout(
    object[method](...args),
    CALL_TIMEOUT_MS,
    `${object.ClassName} ${object.ObjectNumber} ${method}`
  );
}

// ---------------------------------------------------------------------------------------------
// Checks, each on one device. `ctx` holds the device's description, its emulator line, a
// connection and, after checkTree, its objects by role.

// The tree from the root block (members recursively), the library's role map, and the class
// identification and role of every object.
async function checkTree(ctx) {
  const { device, model, name } = ctx;
  ctx.objects = []; // { object, classId, classVersion, role }
  const walk = async (block) => {
    const members = await call(block, 'GetMembers');
    for (const member of members) {
      const object = device.resolve_object(member);
      const identification = member.ClassIdentification;
      ctx.objects.push({
        object,
        classId: identification.ClassID,
        classVersion: identification.ClassVersion,
      });
      if (identification.ClassID.startsWith(device.Root.ClassID)) await walk(object);
    }
  };
  await walk(device.Root);
  const managers = [
    [device.DeviceManager, OcaDeviceManager],
    [device.FirmwareManager, OcaFirmwareManager],
    [device.SubscriptionManager, OcaSubscriptionManager],
    [device.PowerManager, OcaPowerManager],
  ];
  const everything = [
    { object: device.Root, classId: device.Root.ClassID },
    ...managers.map(([object, cls]) => ({ object, classId: cls.ClassID })),
    ...ctx.objects,
  ];
  ctx.everything = everything;

  for (const entry of everything) {
    const o = entry.object;
    const where = `ONo ${o.ObjectNumber}`;
    try {
      const identification = await call(o, 'GetClassIdentification');
      if (identification.ClassID !== entry.classId) {
        fail(
          name,
          'tree',
          `${where}: GetClassIdentification says ${classIdText(identification.ClassID)}, ` +
            `expected ${classIdText(entry.classId)}`
        );
      }
      if (entry.classVersion !== undefined && identification.ClassVersion !== entry.classVersion) {
        fail(
          name,
          'tree',
          `${where}: class version ${identification.ClassVersion}, member list says ` +
            entry.classVersion
        );
      }
      entry.role = await call(o, 'GetRole');
      if (!entry.role) fail(name, 'tree', `${where}: empty role`);
    } catch (e) {
      fail(name, 'tree', `${where}: ${describeError(e)}`);
    }
    const chosen = o.ClassName;
    if (classIdText(entry.classId) === PROPRIETARY_CLASS) {
      ctx.sawProprietary = true;
      if (chosen !== PROPRIETARY_FALLBACK) {
        fail(name, 'tree', `${where}: class ${PROPRIETARY_CLASS} taken as ${chosen}`);
      }
    } else if (o.ClassID !== entry.classId) {
      fail(name, 'tree', `${where}: library does not know class ${classIdText(entry.classId)}`);
    }
  }
  if (model.toneGuard && !ctx.sawProprietary) {
    fail(name, 'tree', `no object of class ${PROPRIETARY_CLASS} (impedance sweep data)`);
  }

  ctx.byRole = new Map(ctx.objects.map((entry) => [entry.role, entry.object]));
  const roleMap = await withTimeout(device.get_role_map('/'), CALL_TIMEOUT_MS * 4, 'role map');
  if (roleMap.size !== ctx.objects.length) {
    fail(name, 'roles', `role map has ${roleMap.size} entries, the tree ${ctx.objects.length}`);
  }
  const expectedPaths = [];
  for (let n = 0; n < model.channels; ++n) {
    const channel = `Dev.Channels.${n}`;
    const prefix = `Dev.Channels/${channel}`;
    expectedPaths.push(prefix);
    for (const { role } of SET_AND_READ_BACK) expectedPaths.push(`${prefix}/${channel}.${role}`);
  }
  for (const path of expectedPaths) {
    if (!roleMap.has(path)) fail(name, 'roles', `role map lacks ${path}`);
  }
  const extra = `Dev.Channels/Dev.Channels.${model.channels}`;
  if (roleMap.has(extra)) fail(name, 'roles', `role map has ${extra} (${model.channels} channels)`);
  for (const { role, cls } of SET_AND_READ_BACK) {
    const object = ctx.byRole.get(`Dev.Channels.0.${role}`);
    if (object && object.ClassName !== cls) {
      fail(name, 'roles', `Dev.Channels.0.${role} is ${object.ClassName}, expected ${cls}`);
    }
  }
  console.log(
    `${name}: ${ctx.objects.length} objects under the root block, ${roleMap.size} role paths`
  );
}

// Every property of every object through the getter of the class the library chose.
async function checkProperties(ctx) {
  const { name } = ctx;
  let read = 0;
  for (const { object } of ctx.everything) {
    const properties = [];
    object.get_properties().forEach((property) => properties.push(property));
    await Promise.all(
      properties.map(async (property) => {
        // The library's tables mark a few device properties static (OcaSensor.ReadingState):
        // their generic getter only looks for a local value, so their Get method is called.
        const method = object[`Get${property.name}`];
        const getter =
          property.getter(object) ?? (typeof method === 'function' ? method.bind(object) : null);
        if (!getter) return; // no getter in the library (e.g. ObjectNumber)
        try {
          await withTimeout(
            getter(),
            CALL_TIMEOUT_MS,
            `${object.ClassName}.${property.name} of ONo ${object.ObjectNumber}`
          );
          ++read;
        } catch (e) {
          const what = `${object.ClassName}.${property.name} (property ${property.level}.${property.index})`;
          if (e instanceof RemoteError && e.status.value === OcaStatus.NotImplemented.value) {
            const method =
              `${object.ClassName}.Get${property.name} ` +
              `(method ${e.cmd.method_level}.${e.cmd.method_index})`;
            if (!notImplemented.has(method)) notImplemented.set(method, new Set());
            notImplemented.get(method).add(name);
          } else {
            fail(name, 'properties', `ONo ${object.ObjectNumber} ${what}: ${describeError(e)}`);
          }
        }
      })
    );
  }
  console.log(`${name}: ${read} property reads`);
}

function firstValue(result) {
  return result instanceof Arguments ? result.item(0) : result;
}

// A mute, a gain and a switch set through the library and read back.
async function checkSetAndReadBack(ctx) {
  const { name, model } = ctx;
  const channel = model.channels - 1;
  for (const { role, set, get, value } of SET_AND_READ_BACK) {
    const fullRole = `Dev.Channels.${channel}.${role}`;
    const object = ctx.byRole.get(fullRole);
    if (!object) {
      fail(name, 'set', `no object ${fullRole}`);
      continue;
    }
    try {
      await call(object, set, value);
      const back = firstValue(await call(object, get));
      if (back !== value) fail(name, 'set', `${fullRole}: set ${value}, read back ${back}`);
    } catch (e) {
      fail(name, 'set', `${fullRole} ${set}(${value}): ${describeError(e)}`);
    }
  }
}

// Subscribes controller A to a property event of `object` and resolves once it reports `value`.
// The raw PropertyChanged data is checked too: the value in the library's encoding, then the
// change type.
async function expectNotification(ctx, object, event, value, what) {
  const { name } = ctx;
  let resolveSeen;
  const seen = new Promise((resolve) => (resolveSeen = resolve));
  const onChange = (v, changeType) => {
    if (v === value) resolveSeen(changeType);
  };
  const raw = [];
  const onRaw = (id, data) => raw.push({ id, data });
  await withTimeout(object.OnPropertyChanged.subscribe(onRaw), CALL_TIMEOUT_MS, 'subscribe');
  await withTimeout(object[event].subscribe(onChange), CALL_TIMEOUT_MS, `subscribe ${event}`);
  return {
    async wait() {
      try {
        const changeType = await withTimeout(seen, NOTIFICATION_TIMEOUT_MS, what);
        if (changeType.value !== 1) {
          fail(name, 'notify', `${what}: change type ${changeType.value}, expected CurrentChanged`);
        }
        const eventId = object[event].id;
        const signature = object.get_properties().find_signature(eventId);
        const expected = hex(signature.encode(value)) + '01'; // the value, CurrentChanged
        const sent = raw.filter((r) => r.id.isEqual(eventId)).map((r) => hex(r.data));
        if (!sent.includes(expected)) {
          fail(name, 'notify', `${what}: event data ${sent.join(', ')}, expected ${expected}`);
        }
      } catch (e) {
        fail(name, 'notify', `${what}: ${describeError(e)}`);
      } finally {
        object[event].unsubscribe(onChange);
        object.OnPropertyChanged.unsubscribe(onRaw);
      }
    },
  };
}

// A change made through connection B reaches A's subscription.
async function checkRemoteNotification(ctx) {
  const { name, target } = ctx;
  const { role, set, event, value } = REMOTE_CHANGE;
  const fullRole = `Dev.Channels.0.${role}`;
  const a = ctx.byRole.get(fullRole);
  if (!a) return fail(name, 'notify', `no object ${fullRole}`);
  const expectation = await expectNotification(ctx, a, event, value, `${fullRole} set by B`);
  const b = await connect(target, (m) => fail(name, 'decode (B)', m));
  try {
    const bObject = b.allocate(a.constructor, a.ObjectNumber);
    await call(bObject, set, value);
    await expectation.wait();
  } catch (e) {
    fail(name, 'notify', `${fullRole} through B: ${describeError(e)}`);
  } finally {
    b.close();
  }
}

// A front-panel change (the emulator's "set" control line) reaches A's subscription.
async function checkFrontPanelNotification(ctx) {
  const { name, target, emulator } = ctx;
  const { role, event, json, value } = FRONT_PANEL_CHANGE;
  const fullRole = `Dev.Channels.0.${role}`;
  const a = ctx.byRole.get(fullRole);
  if (!a) return fail(name, 'front panel', `no object ${fullRole}`);
  const expectation = await expectNotification(ctx, a, event, value, `${fullRole} front panel`);
  const answer = await emulator.command(`set ${target.identifier} ${fullRole} ${json}`);
  if (answer !== 'ok') return fail(name, 'front panel', `emulator answered "${answer}"`);
  await expectation.wait();
}

// The connection outlives several keep-alive periods of idling, then still answers. While
// the controller is idle the device sends keep-alives of its own, one per period in which it
// sent nothing else: over 4.5 periods at least 2 even on a loaded machine.
async function checkKeepAlive(ctx) {
  const { name, device } = ctx;
  device.set_keepalive_interval(KEEPALIVE_SECONDS);
  const before = device.keepAlivesReceived;
  await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
  if (device.closed) return fail(name, 'keep-alive', `connection closed while idle`);
  const received = device.keepAlivesReceived - before;
  if (received < MIN_DEVICE_KEEPALIVES) {
    fail(name, 'keep-alive', `${received} keep-alives from the device in ${IDLE_MS} ms idle`);
  }
  try {
    await call(device.DeviceManager, 'GetSerialNumber');
  } catch (e) {
    fail(name, 'keep-alive', `call after ${IDLE_MS} ms idle: ${describeError(e)}`);
  }
  if (device.closed) fail(name, 'keep-alive', `connection closed`);
}

const CHECKS = [
  ['tree', checkTree],
  ['properties', checkProperties],
  ['set', checkSetAndReadBack],
  ['notify', checkRemoteNotification],
  ['front panel', checkFrontPanelNotification],
];

async function checkDevice(emulator, target, model, withKeepAlive) {
  const name = `${target.identifier} (${target.model})`;
  let device;
  try {
    device = await connect(target, (m) => fail(name, 'decode', m));
    const ctx = { name, target, model, device, emulator };
    for (const [check, run] of CHECKS) {
      try {
        await run(ctx);
      } catch (e) {
        fail(name, check, describeError(e));
        if (check === 'tree') return; // the other checks need the tree
      }
    }
    if (withKeepAlive) {
      await checkKeepAlive(ctx);
      console.log(`${name}: ${device.keepAlivesReceived} keep-alives received`);
    }
  } catch (e) {
    fail(name, 'connect', describeError(e));
  } finally {
    if (device) device.close();
  }
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const binary = process.argv[2];
  if (!binary) throw new Error('usage: node emulator-check.mjs <path to ZeltoAmpEmulator>');
  const models = knownModels();
  const directory = mkdtempSync(join(tmpdir(), 'emulator-check-'));
  const fleetFile = join(directory, 'fleet.json');
  const fleet = models.map((model, i) => ({
    identifier: `amp${i + 1}`,
    model: model.name,
    name: `Check ${model.name}`,
    serial: `CHK-${i + 1}`,
  }));
  writeFileSync(fleetFile, JSON.stringify({ devices: fleet, drift_ms: 0 }));

  let emulator;
  try {
    let targets;
    for (let attempt = 1; !targets; ++attempt) {
      emulator = new Emulator(binary, fleetFile, await freePortRange(fleet.length));
      try {
        targets = await emulator.devices(fleet.length);
      } catch (e) {
        emulator.stop();
        // Another process may have taken one of the ports in the meantime.
        if (attempt >= 3) throw e;
      }
    }
    process.on('exit', () => emulator.stop());
    for (const [i, target] of targets.entries()) {
      const model = models.find((m) => m.name === target.model);
      if (target.identifier !== fleet[i].identifier || !model) {
        fail(target.identifier, 'fleet', `unexpected device line for ${target.model}`);
        continue;
      }
      await checkDevice(emulator, target, model, i === 0);
    }
  } finally {
    if (emulator) emulator.stop();
    rmSync(directory, { recursive: true, force: true });
  }
}

const watchdog = setTimeout(() => {
  fail('check', 'timeout', `not done after ${OVERALL_TIMEOUT_MS} ms`);
  process.exit(1);
}, OVERALL_TIMEOUT_MS);

try {
  await main();
} catch (e) {
  fail('check', 'setup', describeError(e));
}
clearTimeout(watchdog);

if (notImplemented.size) {
  console.log('NotImplemented (standard methods the devices do not offer):');
  for (const [what, devices] of [...notImplemented].sort()) {
    console.log(`  ${what}: ${devices.size} device(s)`);
  }
}
if (libraryCannotEncode.size) {
  console.log('Return values the library cannot encode (checked for length only):');
  for (const what of [...libraryCannotEncode].sort()) console.log(`  ${what}`);
}
if (failures.length) {
  console.log(`${failures.length} failure(s):`);
  for (const f of failures) console.log(`  ${f}`);
  process.exit(1);
}
console.log('all checks passed');
process.exit(0);
