import { describe, expect, it } from 'vitest';
import * as api from './api';
import { installBackend } from './test-support/backend';

// The back end registers these names and reads these keys; a misspelling here would only show up
// as "Unknown command" or a missing argument in the running program.
describe('the command wrappers', () => {
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['login', () => api.login('tok.en'), 'login', { token: 'tok.en' }],
    ['logout', () => api.logout(), 'logout', {}],
    ['getAuthStatus', () => api.getAuthStatus(), 'get_auth_status', {}],
    ['getAuthToken', () => api.getAuthToken(), 'get_auth_token', {}],
    ['getUserInfo', () => api.getUserInfo(), 'get_user_info', {}],
    ['detectCalculator', () => api.detectCalculator(), 'detect_calculator', {}],
    ['getCalculatorInfo', () => api.getCalculatorInfo(), 'get_calculator_info', {}],
    ['getCalculatorId', () => api.getCalculatorId(), 'get_calculator_id', {}],
    ['sendFile', () => api.sendFile('PRGM.8xp', [1, 2, 255]), 'send_file', { name: 'PRGM.8xp', data: [1, 2, 255] }],
    ['transferApp', () => api.transferApp('quillbox'), 'transfer_app', { appId: 'quillbox' }],
    ['listVariables', () => api.listVariables(), 'list_variables', {}],
    [
      'receiveVariable',
      () => api.receiveVariable({ name: 'Str1', name_hex: '53747231', type: 4 } as api.CalculatorVariable),
      'receive_variable',
      { name_hex: '53747231', type: 4 },
    ],
    ['deleteVariable', () => api.deleteVariable({ name_hex: '5D00', type: 1 }), 'delete_variable', { name_hex: '5D00', type: 1 }],
    ['takeScreenshot', () => api.takeScreenshot(), 'take_screenshot', {}],
    [
      'saveFiles',
      () => api.saveFiles([{ file_name: 'Str1.8xs', data_base64: 'AAE=', extra: 1 } as api.FileToSave]),
      'save_files',
      { files: [{ file_name: 'Str1.8xs', data_base64: 'AAE=' }] },
    ],
    ['checkDriverStatus', () => api.checkDriverStatus(), 'check_driver_status', {}],
    ['fixDriver', () => api.fixDriver(), 'fix_driver', {}],
    ['listCalculators', () => api.listCalculators(), 'list_calculators', {}],
    // Each calculator command names one calculator when told which.
    ['detectCalculator on 1-2', () => api.detectCalculator('1-2'), 'detect_calculator', { device: '1-2' }],
    ['getCalculatorInfo on 1-2', () => api.getCalculatorInfo('1-2'), 'get_calculator_info', { device: '1-2' }],
    ['getCalculatorId on 1-2', () => api.getCalculatorId('1-2'), 'get_calculator_id', { device: '1-2' }],
    ['sendFile on 1-2', () => api.sendFile('A.8xp', [7], '1-2'), 'send_file', { name: 'A.8xp', data: [7], device: '1-2' }],
    ['transferApp on 1-2', () => api.transferApp('quillbox', '1-2'), 'transfer_app', { appId: 'quillbox', device: '1-2' }],
    ['listVariables on 1-2', () => api.listVariables('1-2'), 'list_variables', { device: '1-2' }],
    [
      'receiveVariable on 1-2',
      () => api.receiveVariable({ name_hex: '41', type: 5 }, '1-2'),
      'receive_variable',
      { name_hex: '41', type: 5, device: '1-2' },
    ],
    [
      'deleteVariable on 1-2',
      () => api.deleteVariable({ name_hex: '41', type: 5 }, '1-2'),
      'delete_variable',
      { name_hex: '41', type: 5, device: '1-2' },
    ],
    ['takeScreenshot on 1-2', () => api.takeScreenshot('1-2'), 'take_screenshot', { device: '1-2' }],
    [
      'transferAppToMany',
      () => api.transferAppToMany('lumenpad', ['1-1', '1-3']),
      'transfer_app',
      { appId: 'lumenpad', devices: ['1-1', '1-3'] },
    ],
    [
      'sendFileToMany to all',
      () => api.sendFileToMany('A.8xp', new Uint8Array([0, 255]), 'all'),
      'send_file',
      { name: 'A.8xp', data: [0, 255], devices: 'all' },
    ],
  ];

  it.each(cases)('%s calls %s with its arguments and hands back the answer', async (_, call, cmd, args) => {
    const backend = installBackend({ [cmd]: { answer: cmd } });
    await expect(call()).resolves.toEqual({ answer: cmd });
    expect(backend.calls).toEqual([{ cmd, args }]);
  });

  it('sends file bytes as a plain array, also from a typed array', async () => {
    const backend = installBackend({ send_file: null });
    await api.sendFile('A.8xv', new Uint8Array([0, 128, 255]));
    expect(JSON.stringify(backend.calls[0]!.args)).toBe('{"name":"A.8xv","data":[0,128,255]}');
  });

  it('delivers transfer-progress payloads until stopped', () => {
    const backend = installBackend();
    const seen: api.TransferProgress[] = [];
    const stop = api.onTransferProgress((progress) => seen.push(progress));
    backend.emit('transfer-progress', { stage: 'downloading', progress: 0.2, message: 'Downloading...' });
    stop();
    backend.emit('transfer-progress', { stage: 'verifying', progress: 0.3, message: 'Verifying...' });
    expect(seen).toEqual([{ stage: 'downloading', progress: 0.2, message: 'Downloading...' }]);
  });
});
