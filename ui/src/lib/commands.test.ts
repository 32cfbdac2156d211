import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge';
import { asCompletion, errorText } from './commands';

describe('errorText', () => {
  it.each([
    ['an IpcError record gives its message', new BridgeError('{"kind":"UnknownNode","message":"id 42"}'), 'id 42'],
    [
      'plain text from the argument decoder stays as it is',
      new BridgeError('missing field `nodeId`'),
      'missing field `nodeId`',
    ],
    ['a JSON string is unquoted', new BridgeError('"state poisoned"'), 'state poisoned'],
    ['JSON without a message stays text', new BridgeError('{"kind":"InvalidArgument"}'), '{"kind":"InvalidArgument"}'],
    ['a number-like text stays text', new BridgeError('404'), '404'],
    ['any other error gives its message', new Error('backend unreachable: offline'), 'backend unreachable: offline'],
    ['a thrown string', 'boom', 'boom'],
  ])('%s', (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe('asCompletion', () => {
  it.each([
    ['null', null, false],
    ['an object without files', { root_path: '/x', errors: 1 }, false],
    ['an array', [{ files: 1 }], false],
    ['a string', '{"files":1}', false],
    ['an object with files', { root_path: '/x', files: 0 }, true],
  ])('%s', (_name, payload, counts) => {
    expect(asCompletion(payload) !== null).toBe(counts);
  });
});
