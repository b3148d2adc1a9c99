// Checks the service's OpenAPI description against the running service.
//
//   node check.mjs --description openapi.yaml [--service BIN --project XML] [--port N] [--paths REGEX]
//
// 1. The description is validated with @readme/openapi-parser (the OpenAPI 3.1 schema and the
//    rules beyond it, e.g. unique operation ids), then against the conventions below.
// 2. The service is started with the project on loopback and a scratch HOME; every documented
//    example request is sent, in document order, and its answer checked: the status is the one
//    the example names, every status is documented, required headers are there and match their
//    schemas, the body has a documented media type and validates against its schema (Ajv,
//    JSON Schema 2020-12). Links of an answer are followed. Event streams stay open until the end
//    and each event's data is validated against the stream's "x-event-schema".
//
// Conventions (see README.md): an operation's example names are those of its parameters' and
// body's "examples"; each names exactly one response (its content's "examples", its
// "x-examples" list, or the example's "x-status"), whose status is expected; else the lowest 2xx
// is. A GET whose status differs is retried for up to 15 s, as some state arrives
// asynchronously (a refresh job managing amplifiers).
import { spawn } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { validate, compileErrors } from '@readme/openapi-parser';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import YAML from 'yaml';

const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch'];
const RETRY_MS = 15000;

function parseArgs(argv) {
  const args = {};
  for (let i = 2; i < argv.length; i++) {
    const m = /^--([a-z-]+)$/.exec(argv[i]);
    if (!m) throw new Error(`unexpected argument ${argv[i]}`);
    if (m[1] === 'validate-only') args.validateOnly = true;
    else args[m[1]] = argv[++i];
  }
  if (!args.description) {
    throw new Error('usage: check.mjs --description FILE [--service BIN --project XML] [--port N] [--paths REGEX] [--validate-only]');
  }
  for (const k of ['description', 'service', 'project']) if (args[k]) args[k] = path.resolve(args[k]);
  return args;
}

const failures = [];
function fail(where, message) {
  failures.push(`${where}: ${message}`);
  console.log(`FAIL ${where}: ${message}`);
}

// ---- the description ------------------------------------------------------------------------

function pointer(doc, ref) {
  if (!ref.startsWith('#/')) throw new Error(`only local references are supported: ${ref}`);
  return ref.slice(2).split('/').reduce((node, part) => {
    const key = part.replace(/~1/g, '/').replace(/~0/g, '~');
    if (node === undefined || !(key in node)) throw new Error(`unresolved reference ${ref}`);
    return node[key];
  }, doc);
}

// Follows $ref of parameters, responses, examples, request bodies, headers (not of schemas,
// which Ajv resolves within the whole document).
function deref(doc, node) {
  while (node && typeof node === 'object' && typeof node.$ref === 'string') node = pointer(doc, node.$ref);
  return node;
}

function operations(doc) {
  const ops = [];
  for (const [route, item0] of Object.entries(doc.paths ?? {})) {
    const item = deref(doc, item0);
    for (const method of Object.keys(item)) {
      if (!METHODS.includes(method)) continue;
      const op = item[method];
      const params = [...(item.parameters ?? []), ...(op.parameters ?? [])].map((p) => deref(doc, p));
      // An operation's own parameter replaces the path item's one of the same name and place.
      const byKey = new Map();
      for (const p of params) byKey.set(`${p.in}:${p.name}`, p);
      ops.push({ route, method, op, params: [...byKey.values()], where: `${method.toUpperCase()} ${route}` });
    }
  }
  return ops;
}

function requestBody(doc, op) {
  return op.requestBody ? deref(doc, op.requestBody) : undefined;
}

function exampleNames(doc, o) {
  const names = new Set();
  for (const p of o.params) for (const n of Object.keys(p.examples ?? {})) names.add(n);
  const body = requestBody(doc, o.op);
  for (const media of Object.values(body?.content ?? {})) for (const n of Object.keys(media.examples ?? {})) names.add(n);
  return [...names];
}

// The example objects of one name among an operation's parameters and body.
function requestExamples(doc, o, name) {
  const found = [];
  for (const p of o.params) if (p.examples?.[name]) found.push(deref(doc, p.examples[name]));
  const body = requestBody(doc, o.op);
  for (const media of Object.values(body?.content ?? {})) if (media.examples?.[name]) found.push(deref(doc, media.examples[name]));
  return found;
}

// The statuses that an example is said to get: "x-status" of its request examples, or the
// responses that name it.
function responseFor(doc, o, name) {
  const stated = new Set(requestExamples(doc, o, name).filter((e) => 'x-status' in e).map((e) => String(e['x-status'])));
  if (stated.size) return [...stated];
  const found = [];
  for (const [status, r0] of Object.entries(o.op.responses ?? {})) {
    const r = deref(doc, r0);
    const inContent = Object.values(r.content ?? {}).some((m) => m.examples && name in m.examples);
    if (inContent || (r['x-examples'] ?? []).includes(name)) found.push(status);
  }
  // An example no response names expects the operation's success.
  if (found.length === 0 && lowestSuccess(o)) found.push(lowestSuccess(o));
  return found;
}

function lowestSuccess(o) {
  const ok = Object.keys(o.op.responses ?? {}).filter((s) => /^2\d\d$/.test(s)).sort();
  return ok[0];
}

function checkConventions(doc, ops) {
  const ids = new Map(ops.map((o) => [o.op.operationId, o]));
  for (const o of ops) {
    if (!o.op.operationId) fail(o.where, 'no operationId');
    const names = exampleNames(doc, o);
    for (const name of names) {
      const statuses = responseFor(doc, o, name);
      if (statuses.length !== 1) fail(o.where, `example "${name}" is named by ${statuses.length} responses (${statuses.join(', ')}), not one`);
      for (const st of statuses) if (!(st in (o.op.responses ?? {}))) fail(o.where, `example "${name}" expects ${st}, which no response documents`);
    }
    if (names.length === 0 && !lowestSuccess(o) && !o.op['x-no-answer']) fail(o.where, 'no example and no 2xx response');
    for (const [status, r0] of Object.entries(o.op.responses ?? {})) {
      const r = deref(doc, r0);
      for (const [mt, media] of Object.entries(r.content ?? {})) {
        if (mt === 'text/event-stream' && !media['x-event-schema']) fail(o.where, `${status} ${mt} has no x-event-schema`);
        for (const n of Object.keys(media.examples ?? {})) if (!names.includes(n)) fail(o.where, `response ${status} shows example "${n}", which no request has`);
      }
      for (const n of r['x-examples'] ?? []) if (!names.includes(n)) fail(o.where, `response ${status} lists example "${n}", which no request has`);
      for (const [ln, link0] of Object.entries(r.links ?? {})) {
        const link = deref(doc, link0);
        if (!ids.has(link.operationId)) fail(o.where, `link ${ln} names unknown operation ${link.operationId}`);
      }
    }
  }
  return ids;
}

// ---- schema validation -------------------------------------------------------------------------

// Examples that show a body must be bodies of their schema: every example of an answer, and
// every request body example that expects success (the others are there to be refused).
function checkExamples(doc, ops, validateSchema) {
  const checkOne = (where, media, schemaPointer, ex) => {
    if (!ex || ex.externalValue || !('value' in ex)) return;
    let value = ex.value;
    if (isJson(media) && typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch {
        fail(where, 'the example is not JSON');
        return;
      }
    }
    const err = validateSchema(schemaPointer, value);
    if (err) fail(where, `the example does not match its schema: ${err}`);
  };
  for (const o of ops) {
    const base = `/paths/${escapePointer(o.route)}/${o.method}`;
    for (const status of Object.keys(o.op.responses ?? {})) {
      const { p, r } = responsePointer(doc, o, status);
      for (const [mt, m] of Object.entries(r.content ?? {})) {
        if (!m.schema || m['x-text-body']) continue;
        const sp = `${p}/content/${escapePointer(mt)}/schema`;
        if ('example' in m) checkOne(`${o.where} ${status} example`, mt, sp, { value: m.example });
        for (const [n, e] of Object.entries(m.examples ?? {})) checkOne(`${o.where} ${status} example "${n}"`, mt, sp, deref(doc, e));
      }
    }
    const rb = o.op.requestBody;
    if (!rb || rb.$ref) continue;
    for (const [mt, m] of Object.entries(rb.content ?? {})) {
      if (!m.schema) continue;
      for (const [n, e] of Object.entries(m.examples ?? {})) {
        const [expected] = responseFor(doc, o, n);
        if (!/^2/.test(expected ?? '')) continue;
        checkOne(`${o.where} request example "${n}"`, mt, `${base}/requestBody/content/${escapePointer(mt)}/schema`, deref(doc, e));
      }
    }
  }
}

function makeValidator(doc) {
  const ajv = new Ajv2020({ strict: false, allErrors: true, validateSchema: false });
  addFormats(ajv);
  ajv.addSchema(doc, 'openapi');
  const cache = new Map();
  return (schemaPointer, value) => {
    let v = cache.get(schemaPointer);
    if (!v) {
      v = ajv.compile({ $ref: `openapi#${schemaPointer}` });
      cache.set(schemaPointer, v);
    }
    if (v(value)) return null;
    return ajv.errorsText(v.errors, { dataVar: 'body' });
  };
}

function escapePointer(key) {
  return key.replace(/~/g, '~0').replace(/\//g, '~1');
}

// The JSON pointer of a response object, with response $refs followed.
function responsePointer(doc, o, status) {
  let p = `/paths/${escapePointer(o.route)}/${o.method}/responses/${status}`;
  let r = o.op.responses[status];
  while (r && r.$ref) {
    p = r.$ref.slice(1);
    r = pointer(doc, r.$ref);
  }
  return { p, r };
}

// ---- requests ------------------------------------------------------------------------------------

function paramValue(p, name) {
  if (name && p.examples && name in p.examples) {
    if (p.examples[name]['x-omit']) return undefined;
    return { value: p.examples[name].value };
  }
  if ('example' in p) return { value: p.example };
  const first = Object.values(p.examples ?? {})[0];
  if (first) return { value: first.value };
  if (p.schema && 'default' in p.schema) return { value: p.schema.default };
  return undefined;
}

function buildRequest(doc, o, name, descriptionDir, overrides = {}) {
  let target = o.route;
  const query = new URLSearchParams();
  const headers = {};
  const values = {};
  for (const p of o.params) {
    const ov = overrides[`${p.in}.${p.name}`] ?? overrides[p.name];
    const v = ov !== undefined ? { value: ov } : paramValue(p, name);
    if (!v) {
      if (p.required && !p.examples?.[name]?.['x-omit']) throw new Error(`${o.where}: no value for required parameter ${p.name}`);
      continue;
    }
    const text = String(v.value);
    values[`${p.in}.${p.name}`] = v.value;
    if (p.in === 'path') {
      const enc = p['x-allow-reserved'] ? encodeURI(text) : encodeURIComponent(text);
      target = target.replace(`{${p.name}}`, enc);
    } else if (p.in === 'query') query.append(p.name, text);
    else if (p.in === 'header') headers[p.name] = text;
  }
  let body;
  const rb = requestBody(doc, o.op);
  if ('body' in overrides) {
    const media = Object.keys(rb?.content ?? { 'application/json': {} })[0];
    body = { media, bytes: typeof overrides.body === 'string' ? overrides.body : JSON.stringify(overrides.body) };
  } else if (rb) {
    for (const [media, m] of Object.entries(rb.content ?? {})) {
      const ex = name && m.examples?.[name] ? deref(doc, m.examples[name]) : undefined;
      if (!ex) continue;
      let bytes;
      if (ex.externalValue) bytes = readFileSync(path.resolve(descriptionDir, ex.externalValue));
      else bytes = typeof ex.value === 'string' ? ex.value : JSON.stringify(ex.value);
      body = { media, bytes };
      break;
    }
    if (!body && rb.required) throw new Error(`${o.where}: example "${name}" has no body for a required request body`);
  }
  if (body) headers['Content-Type'] = body.media;
  const qs = query.toString();
  return { method: o.method.toUpperCase(), target: qs ? `${target}?${qs}` : target, headers, body: body?.bytes, values };
}

function send(port, req, streams) {
  return new Promise((resolve, reject) => {
    const headers = { ...req.headers };
    if (req.body !== undefined) headers['Content-Length'] = Buffer.byteLength(req.body);
    const r = http.request({ host: '127.0.0.1', port, method: req.method, path: req.target, headers, agent: false }, (res) => {
      const type = (res.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
      if (type === 'text/event-stream') {
        const stream = { res, events: [], buffer: '' };
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          stream.buffer += chunk;
          let end;
          while ((end = stream.buffer.search(/\r?\n\r?\n/)) >= 0) {
            const block = stream.buffer.slice(0, end);
            stream.buffer = stream.buffer.slice(end).replace(/^\r?\n\r?\n/, '');
            const lines = block.split(/\r?\n/);
            const data = lines.filter((l) => l.startsWith('data:')).map((l) => l.slice(5).replace(/^ /, ''));
            const named = lines.some((l) => l.startsWith('event:'));
            if (data.length) stream.events.push({ data: data.join('\n'), named });
          }
        });
        res.on('error', () => {});
        streams.push(stream);
        resolve({ status: res.statusCode, headers: res.headers, body: '', stream });
        return;
      }
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', reject);
    });
    r.on('error', reject);
    r.setTimeout(30000, () => r.destroy(new Error('no answer within 30 s')));
    if (req.body !== undefined) r.write(req.body);
    r.end();
  });
}

// ---- answers -------------------------------------------------------------------------------------

function isJson(media) {
  return media === 'application/json' || media.endsWith('+json');
}

function checkAnswer(doc, validateSchema, o, label, answer, expected) {
  const where = `${o.where} [${label}]`;
  const statuses = Object.keys(o.op.responses ?? {});
  let status = String(answer.status);
  if (!statuses.includes(status)) {
    const range = `${status[0]}XX`;
    status = statuses.includes(range) ? range : statuses.includes('default') ? 'default' : null;
  }
  if (expected && String(answer.status) !== expected) fail(where, `status ${answer.status}, the example expects ${expected}; body: ${answer.body.slice(0, 300)}`);
  if (!status) {
    fail(where, `status ${answer.status} is not documented; body: ${answer.body.slice(0, 300)}`);
    return null;
  }
  const { p, r } = responsePointer(doc, o, status);
  for (const [hn, h0] of Object.entries(r.headers ?? {})) {
    const h = deref(doc, h0);
    const value = answer.headers[hn.toLowerCase()];
    if (value === undefined) {
      if (h.required) fail(where, `required header ${hn} missing`);
      continue;
    }
    if (h.schema) {
      const typed = ['integer', 'number'].includes(h.schema.type) ? Number(value) : value;
      const hp = h0.$ref ? `${h0.$ref.slice(1)}/schema` : `${p}/headers/${escapePointer(hn)}/schema`;
      const err = validateSchema(hp, typed);
      if (err) fail(where, `header ${hn}: ${value}: ${err}`);
    }
  }
  const media = (answer.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  const content = r.content ?? {};
  if (answer.stream) {
    if (!content['text/event-stream']) fail(where, 'answered an event stream where none is documented');
    return { r, p, status };
  }
  if (answer.body.length === 0) {
    // An empty body is right where the response has no content, or a text form whose schema
    // takes the empty text.
    const entries = Object.entries(content);
    const takesEmpty = entries.some(([mt, m]) => (!isJson(mt) || m['x-text-body']) && (!m.schema || !validateSchema(`${p}/content/${escapePointer(mt)}/schema`, '')));
    if (entries.length && !takesEmpty) fail(where, `empty body where ${Object.keys(content).join(', ')} is documented`);
    return { r, p, status };
  }
  if (Object.keys(content).length === 0) {
    fail(where, `body (${media || 'no Content-Type'}) where none is documented: ${answer.body.slice(0, 200)}`);
    return { r, p, status };
  }
  const mt = Object.keys(content).find((k) => k.toLowerCase() === media) ?? (content['*/*'] ? '*/*' : undefined);
  if (!mt) {
    fail(where, `Content-Type "${media}" is not among the documented ${Object.keys(content).join(', ')}`);
    return { r, p, status };
  }
  if (content[mt].schema) {
    let value = answer.body;
    if (isJson(mt) && !content[mt]['x-text-body']) {
      try {
        value = JSON.parse(answer.body);
      } catch (e) {
        fail(where, `body is not JSON: ${e.message}: ${answer.body.slice(0, 200)}`);
        return { r, p, status };
      }
    }
    const err = validateSchema(`${p}/content/${escapePointer(mt)}/schema`, value);
    if (err) fail(where, `body does not match the schema: ${err}; body: ${answer.body.slice(0, 300)}`);
  }
  return { r, p, status };
}

// Runtime expressions of links: $response.body#/pointer, $response.header.Name, $request.path.x,
// $statusCode, or a literal value.
function evaluate(expr, req, answer) {
  if (typeof expr !== 'string' || !expr.startsWith('$')) return expr;
  if (expr === '$statusCode') return answer.status;
  let m;
  if ((m = /^\$response\.header\.(.+)$/.exec(expr))) return answer.headers[m[1].toLowerCase()];
  if ((m = /^\$response\.body(?:#(.*))?$/.exec(expr))) {
    const body = JSON.parse(answer.body);
    return m[1] ? pointer(body, `#${m[1]}`) : body;
  }
  if ((m = /^\$request\.(path|query|header)\.(.+)$/.exec(expr))) return req.values?.[`${m[1]}.${m[2]}`];
  throw new Error(`unsupported runtime expression ${expr}`);
}

// ---- the run -------------------------------------------------------------------------------------

async function startService(args, home) {
  const argv = ['127.0.0.1'];
  if (args.port) argv.push(args.port);
  if (args.project) argv.push('-x', args.project);
  const child = spawn(args.service, argv, { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stderr.on('data', (d) => process.stderr.write(d));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the service did not start within 30 s: ${out}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /HTTP Service started at 'http:\/\/[^:]+:(\d+)'/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the service ended with ${code} before it started: ${out}`)));
  });
  child.stdout.resume();
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, port, exited };
}

async function main() {
  const args = parseArgs(process.argv);
  const descriptionDir = path.dirname(args.description);
  const doc = YAML.parse(readFileSync(args.description, 'utf8'));

  const result = await validate(structuredClone(doc));
  if (!result.valid) {
    console.log(compileErrors(result));
    process.exit(1);
  }
  if (result.warnings?.length) console.log(compileErrors(result));
  const ops = operations(doc);
  const byId = checkConventions(doc, ops);
  if (failures.length) process.exit(1);
  // Examples that are not instances of their schemas are reported with what the run finds.
  const validateSchema = makeValidator(doc);
  checkExamples(doc, ops, validateSchema);
  console.log(`description: OpenAPI ${doc.openapi}, ${Object.keys(doc.paths).length} paths, ${ops.length} operations: ${failures.length ? 'examples that do not fit' : 'valid'}`);
  if (args.validateOnly) process.exit(failures.length ? 1 : 0);

  // --paths REGEX: only the operations of matching paths (and what their links reach) are sent.
  const only = args.paths ? new RegExp(args.paths) : null;
  const selected = (o) => !only || only.test(o.route);
  const home = mkdtempSync(path.join(os.tmpdir(), 'openapi-check-'));
  const service = await startService(args, home);
  const streams = [];
  const counts = { requests: 0, links: 0, operations: new Set(), statuses: new Set() };
  let stopped = false;

  async function run(o, label, req, expected, depth) {
    let answer;
    if (o.op['x-no-answer']) {
      // The connection must end without a status line.
      counts.requests++;
      counts.operations.add(o.where);
      try {
        const a = await send(service.port, req, streams);
        fail(`${o.where} [${label}]`, `answered ${a.status} where no answer is documented`);
      } catch (e) {
        if (!/socket hang up|ECONNRESET/.test(e.message)) fail(`${o.where} [${label}]`, e.message);
        else console.log(`ok   ${req.method} ${req.target} [${label}] closed unanswered`);
      }
      if (o.op['x-stops-service']) stopped = true;
      return;
    }
    const deadline = Date.now() + RETRY_MS;
    for (;;) {
      answer = await send(service.port, req, streams);
      if (!expected || String(answer.status) === expected || req.method !== 'GET' || answer.stream || Date.now() > deadline) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    counts.requests++;
    counts.operations.add(o.where);
    counts.statuses.add(`${o.where} ${answer.status}`);
    const checked = checkAnswer(doc, validateSchema, o, label, answer, expected);
    if (answer.stream && checked) {
      answer.stream.label = `${req.method} ${req.target} [${label}]`;
      answer.stream.schemaPointer = `${checked.p}/content/text~1event-stream/x-event-schema`;
      const media = checked.r.content?.['text/event-stream'] ?? {};
      answer.stream.jsonAfter = Object.keys(media['x-event-json-after'] ?? {}).map((prefix) => ({
        prefix,
        pointer: `${checked.p}/content/text~1event-stream/x-event-json-after/${escapePointer(prefix)}`,
      }));
    }
    const ok = !failures.some((f) => f.startsWith(`${o.where} [${label}]`));
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${req.method} ${req.target} [${label}] ${answer.status}`);
    if (!checked || depth >= 3) return;
    for (const [ln, link0] of Object.entries(checked.r.links ?? {})) {
      const link = deref(doc, link0);
      const target = byId.get(link.operationId);
      const overrides = {};
      try {
        for (const [k, e] of Object.entries(link.parameters ?? {})) overrides[k] = evaluate(e, req, answer);
        if ('requestBody' in link) overrides.body = evaluate(link.requestBody, req, answer);
      } catch (e) {
        fail(`${o.where} [${label}]`, `link ${ln}: ${e.message}`);
        continue;
      }
      const linked = buildRequest(doc, target, undefined, descriptionDir, overrides);
      counts.links++;
      await run(target, `${label} -> ${ln}`, linked, link['x-status'] ? String(link['x-status']) : lowestSuccess(target), depth + 1);
    }
  }

  try {
    for (const o of ops) {
      if (!selected(o)) continue;
      const names = exampleNames(doc, o);
      if (names.length === 0) {
        await run(o, 'default', buildRequest(doc, o, undefined, descriptionDir), lowestSuccess(o), 0);
        continue;
      }
      for (const name of names) {
        const [expected] = responseFor(doc, o, name);
        await run(o, name, buildRequest(doc, o, name, descriptionDir), expected, 0);
      }
    }
  } catch (e) {
    fail('run', e.stack ?? String(e));
  }

  // Events: every stream must have carried at least one, each valid against its stream's schema.
  let eventCount = 0;
  // Events of the last requests may still be on their way.
  await new Promise((r) => setTimeout(r, 500));
  for (const s of streams) s.res.destroy();
  for (const s of streams) {
    if (!s.schemaPointer) continue;
    if (!s.events.some((e) => e.named)) fail(`stream ${s.label}`, 'no event (a message with an event field) arrived during the run');
    for (const [i, { data }] of s.events.entries()) {
      eventCount++;
      let value = data;
      try {
        value = JSON.parse(data);
      } catch {
        /* data that is not JSON is validated as text */
      }
      const err = validateSchema(s.schemaPointer, value);
      if (err) fail(`stream ${s.label} event ${i}`, `${err}: ${data.slice(0, 300)}`);
      // Data made of a kind word and JSON: the JSON after the word has a schema of its own.
      const kind = s.jsonAfter
        .filter((k) => data.startsWith(k.prefix) && /^[[{]/.test(data.slice(k.prefix.length)))
        .sort((a, b) => b.prefix.length - a.prefix.length)[0];
      if (kind) {
        let json;
        try {
          json = JSON.parse(data.slice(kind.prefix.length));
        } catch (e) {
          fail(`stream ${s.label} event ${i}`, `the JSON after "${kind.prefix}" does not parse: ${e.message}`);
          continue;
        }
        const jsonErr = validateSchema(kind.pointer, json);
        if (jsonErr) fail(`stream ${s.label} event ${i}`, `after "${kind.prefix}": ${jsonErr}: ${data.slice(0, 300)}`);
      }
    }
  }

  if (stopped) {
    const end = await Promise.race([service.exited, new Promise((r) => setTimeout(() => r(null), 20000))]);
    if (!end) fail('GET /stop', 'the service did not end within 20 s');
    else if (end.code !== 0) fail('GET /stop', `the service ended with ${end.code ?? end.signal}`);
  }
  if (service.child.exitCode === null) {
    service.child.kill('SIGTERM');
    await service.exited;
  }
  rmSync(home, { recursive: true, force: true });

  const ran = counts.operations.size;
  const missing = ops.filter((o) => selected(o) && !counts.operations.has(o.where)).map((o) => o.where);
  for (const m of missing) fail(m, 'never exercised');
  console.log(`\n${counts.requests} requests (${counts.links} by links) to ${ran} of ${ops.length} operations, ${counts.statuses.size} distinct operation/status pairs, ${streams.length} event streams with ${eventCount} events`);
  if (failures.length) {
    console.log(`${failures.length} failures:`);
    for (const f of failures) console.log(`  ${f}`);
    process.exit(1);
  }
  console.log('every answer as described');
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  process.exit(1);
});
