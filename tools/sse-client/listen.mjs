// Listens to an event stream of the backend service with the "eventsource" package, a client
// that shares no code with the service, and prints what it parsed as JSON lines:
//   {"connection":"<id>"}             once, from the greeting (the stream's first message)
//   {"type":"<event>","data":"<data>"} for every following event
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

// Messages without an event name: the greeting, which names the connection to subscribe with.
source.addEventListener('message', (message) => {
    if (greeted) {
        print({ type: message.type, data: message.data });
        return;
    }
    let greeting;
    try {
        greeting = JSON.parse(message.data);
    } catch (error) {
        finish(1, `first message is no JSON: ${message.data}`);
        return;
    }
    if (typeof greeting.ZeltoEventConnectionID !== 'string') {
        finish(1, `first message names no connection: ${message.data}`);
        return;
    }
    greeted = true;
    print({ connection: greeting.ZeltoEventConnectionID });
    if (wanted === 0) finish(0);
});

for (const name of eventNames) {
    source.addEventListener(name, (event) => {
        print({ type: event.type, data: event.data });
        received += 1;
        if (received >= wanted) finish(0);
    });
}

source.addEventListener('error', (error) => {
    finish(1, `stream failed: ${error.message ?? 'connection error'}` +
                  (error.code ? ` (status ${error.code})` : ''));
});
