// Shows that check.mjs finds a description that has drifted from the service: each case changes
// one thing of the description, runs the whole check against the service and expects it to fail
// with the named complaint; each run sends only the requests of the paths that show its change.
// Arguments: those of check.mjs.
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import YAML from 'yaml';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const descriptionIndex = args.indexOf('--description') + 1;
const descriptionPath = path.resolve(args[descriptionIndex]);
const original = readFileSync(descriptionPath, 'utf8');

const cases = [
  {
    name: 'a device state the service sends is missing from the schema',
    paths: '^/api/v1/devices$',
    change: (d) => {
      d.components.schemas.Device.properties.State.enum = ['insync'];
    },
    expect: /GET \/api\/v1\/devices \[default\]: body does not match the schema/,
  },
  {
    name: 'an error example expects another status',
    paths: '^/api/v1/devices/\\{deviceId\\}$',
    change: (d) => {
      d.paths['/api/v1/devices/{deviceId}'].get.parameters[0].examples.unknown['x-status'] = 200;
    },
    expect: /status 404, the example expects 200/,
  },
  {
    name: 'a status the service answers is not documented',
    paths: '^/api/v1/system/devices$',
    change: (d) => {
      delete d.paths['/api/v1/system/devices'].post.responses['400'];
      for (const e of Object.values(d.paths['/api/v1/system/devices'].post.requestBody.content['application/json'].examples)) delete e['x-status'];
    },
    expect: /status 400 is not documented/,
  },
  {
    name: 'a header said to be always sent is not',
    paths: '^/api/version$',
    change: (d) => {
      d.paths['/api/version'].get.responses['200'].headers = { 'X-Not-Sent': { required: true, schema: { type: 'string' } } };
    },
    expect: /required header X-Not-Sent missing/,
  },
  {
    name: 'events of the stream do not fit the event schema',
    paths: '^/api/(sse|v1/devices/\\{deviceId\\}/objects/\\{ono\\})$',
    change: (d) => {
      d.components.schemas.DeviceInstanceEvent.properties.EventName = { const: 'Something.Else' };
    },
    expect: /stream GET \/api\/sse .*event \d+/,
  },
  {
    name: 'the JSON of the application events does not fit its schema',
    // The frame is read (retried until the refresh made it) and written: changes on the stream.
    paths: '^/bral/(api/(sse|job/register)|frames/\\{frame_id\\})$',
    change: (d) => {
      d.components.schemas.BralChangeEvents.properties.events.items.properties.path.properties.type.enum = ['requests'];
    },
    expect: /stream GET \/bral\/api\/sse .*after "application\/json"/,
  },
  {
    name: 'a frame member the service does not send is said to be required',
    paths: '^/bral/(api/job/register|frames/\\{frame_id\\})$',
    change: (d) => {
      d.components.schemas.BralFrame.required.push('no_such_member');
    },
    expect: /GET \/bral\/frames\/\{frame_id\} .*body does not match the schema/,
  },
  {
    name: 'an example answer is not an instance of its schema',
    paths: '^/api/version$',
    change: (d) => {
      d.paths['/api/v1/devices/{deviceId}'].get.responses['200'].content['application/json'].examples.found.value.State = 'asleep';
    },
    expect: /GET \/api\/v1\/devices\/\{deviceId\} 200 example "found": the example does not match its schema/,
  },
  {
    name: 'a documented media type differs from the one sent',
    paths: '^/api/v1/components$',
    change: (d) => {
      const r = d.paths['/api/v1/components'].get.responses['200'];
      r.content = { 'text/csv': r.content['application/json'] };
    },
    expect: /Content-Type "application\/json" is not among the documented text\/csv/,
  },
];

let failed = 0;
for (const c of cases) {
  const doc = YAML.parse(original);
  c.change(doc);
  // Beside the original, so that relative external values still resolve.
  const mutated = path.join(path.dirname(descriptionPath), `.selftest-${process.pid}.yaml`);
  writeFileSync(mutated, YAML.stringify(doc));
  const a = [...args];
  a[descriptionIndex] = mutated;
  // Only the paths that show the change, to keep the run short.
  a.push('--paths', c.paths);
  const run = spawnSync(process.execPath, [path.join(here, 'check.mjs'), ...a], { encoding: 'utf8' });
  rmSync(mutated, { force: true });
  const out = `${run.stdout}${run.stderr}`;
  // The same requests against the description as it is must pass: the failure is the change's.
  const control = spawnSync(process.execPath, [path.join(here, 'check.mjs'), ...args, '--paths', c.paths], { encoding: 'utf8' });
  if (control.status !== 0) {
    failed++;
    console.log(`FAIL ${c.name}: the unchanged description fails on these paths too\n${control.stdout.split('\n').slice(-15).join('\n')}`);
    continue;
  }
  if (run.status === 1 && c.expect.test(out)) {
    console.log(`ok   ${c.name}`);
  } else {
    failed++;
    console.log(`FAIL ${c.name}: exit ${run.status}, expected a failure matching ${c.expect}\n${out.split('\n').slice(-15).join('\n')}`);
  }
}
if (failed) process.exit(1);
console.log(`all ${cases.length} drifted descriptions were found`);
