// Prints OCP.1 PDUs encoded by the aes70 library, one per line: "<name> <hex bytes>".
// The Ocp1 codec tests decode these and encode them again to the same bytes.
// The library's ES module sources (its CommonJS build cannot encode strings).
import {
  Command,
  CommandRrq,
  Response,
  Notification,
  KeepAlive,
  Types,
  SP,
  encodeMessage,
} from 'aes70/src/index.js';

const { OcaPropertyID, OcaPropertyChangeType, OcaEvent, OcaEventID, OcaStatus } = Types;

// Parameters as the library encodes a method's arguments: with a signature's encoder.
function params(types, values) {
  return new SP.signature(...types).encoder(values);
}

function commandRrq() {
  const cmd = new CommandRrq(
    0x10001,
    4,
    2,
    3,
    params([SP.FLOAT32, SP.BOOLEAN, SP.STRING], [-6.0, true, 'Gain \u00e9'])
  );
  cmd.handle = 7;
  return cmd;
}

function twoCommands() {
  const first = new Command(0x1001, 2, 1, 0, null);
  first.handle = 1;
  const second = new Command(0x1002, 4, 1, 1, params([SP.UINT16], [300]));
  second.handle = 2;
  return [first, second];
}

function response() {
  return new Response(
    42,
    OcaStatus.PartiallySucceeded.value,
    2,
    params([SP.INT32, SP.BLOB], [-2, new Uint8Array([0xde, 0xad]).buffer])
  );
}

// A property-changed event: property 4.1 of object 0x1001 is now -6.0. The context is empty:
// with a non-empty context the library leaves the context's length at zero and overwrites
// two header bytes instead, so its bytes would not be valid OCP.1.
function propertyChanged() {
  const eventData = params(
    [OcaPropertyID, SP.FLOAT32, OcaPropertyChangeType],
    [new OcaPropertyID(4, 1), -6.0, OcaPropertyChangeType.CurrentChanged]
  );
  return new Notification(
    0x100,
    3,
    1,
    null,
    new OcaEvent(0x1001, new OcaEventID(1, 1)),
    2,
    eventData
  );
}

const pdus = [
  ['CommandResponseRequired', commandRrq()],
  ['TwoCommands', twoCommands()],
  ['ResponseWithStatus', response()],
  ['PropertyChangedNotification', propertyChanged()],
  ['KeepAliveSeconds', new KeepAlive(5000)],
  ['KeepAliveMilliseconds', new KeepAlive(1500)],
];

for (const [name, messages] of pdus) {
  const bytes = Buffer.from(encodeMessage(messages));
  process.stdout.write(name + ' ' + bytes.toString('hex') + '\n');
}
