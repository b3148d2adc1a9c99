// Listens to an event stream of the backend service with the "eventsource" package, a client
// that shares no code with the service, and prints what it parsed as JSON lines:
//   {"connection":"<id>"}             once, from the greeting of a generic stream (the stream's
//                                     first message), which names its connection
//   {"greeting":"<data>"}             once, from any other greeting (the adaptation layer's)
//   {"type":"<event>","data":"<data>"} for every following event; the adaptation layer's events
//                                     have no name and arrive as type "message"
// It ends with 0 after <count> events, with 2 when <timeoutMs> pass first, with 1 on an error.
//
//   node listen.mjs <url> [count=1] [timeoutMs=10000] [event names...]
//
// Without event names it listens to the events the service publishes.
import { EventSource } from 'eventsource';

const [url, countText = '1', timeoutText = '10000', ...names] = process.argv.slice(2);
if (!url) {
    process.stderr.write('usage: node listen.mjs <url> [count] [timeoutMs] [event names...]\n');
    process.exit(1);
}
const wanted = Number(countText);
const timeoutMs = Number(timeoutText);
const eventNames = names.length > 0
    ? names
    : ['Device.Event', 'DeviceManager.DeviceDiscovery', 'DeviceManager.DeviceUpdate',
       'DeviceManager.DeviceInstanceActivation'];

const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');

const source = new EventSource(url);
let received = 0;
let greeted = false;

const finish = (code, message) => {
    clearTimeout(timer);
    source.close();
    if (message) process.stderr.write(message + '\n');
    process.exitCode = code;
};

const timer = setTimeout(
    () => finish(2, `timed out after ${received} of ${wanted} events`), timeoutMs);

const count = (event) => {
    print({ type: event.type, data: event.data });
    received += 1;
    if (received >= wanted) finish(0);
};

// The connection a generic stream's greeting names, or nothing for any other greeting.
const connectionOf = (data) => {
    try {
        const greeting = JSON.parse(data);
        return typeof greeting?.ZeltoEventConnectionID === 'string'
            ? greeting.ZeltoEventConnectionID
            : undefined;
    } catch (error) {
        return undefined;
    }
};

// Messages without an event name: first the greeting, then the adaptation layer's events.
source.addEventListener('message', (message) => {
    if (greeted) {
        count(message);
        return;
    }
    greeted = true;
    const connection = connectionOf(message.data);
    print(connection === undefined ? { greeting: message.data } : { connection });
    if (wanted === 0) finish(0);
});

for (const name of eventNames) {
    source.addEventListener(name, count);
}

source.addEventListener('error', (error) => {
    finish(1, `stream failed: ${error.message ?? 'connection error'}` +
                  (error.code ? ` (status ${error.code})` : ''));
});
