import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CALCULATOR, DETAILS, installBackend, listed, NO_CALCULATOR, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { Calculator } from './Calculator';

const LISTING = {
  variables: [
    { name: 'Str1', name_hex: '53747231', type: 4, type_name: 'String', size: 12, archived: false },
    { name: 'PRGM2', name_hex: '5052474D32', type: 5, type_name: 'Program', size: 480, archived: false },
  ],
  free_ram: 150000,
  free_archive: 3000000,
};

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({
    list_calculators: listed(1),
    detect_calculator: CALCULATOR,
    get_calculator_info: DETAILS,
    list_variables: LISTING,
    take_screenshot: { width: 320, height: 240, png_base64: 'iVBORw0KGgo=' },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__CORVANE__;
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const tick = (name: string) => fireEvent.click(screen.getByRole('checkbox', { name: `Select ${name}` }));
const filter = () => screen.getByRole('searchbox', { name: 'Filter variables' }) as HTMLInputElement;

async function open() {
  render(<Calculator />);
  await flush();
}

describe('the Calculator screen', () => {
  it('keeps the filter, the choice and the screenshot while the calculator is unplugged and back', async () => {
    await open();
    fireEvent.change(filter(), { target: { value: 'str' } });
    tick('Str1');
    press('Take Screenshot');
    await flush();
    expect(screen.getByRole('img', { name: /^The calculator's screen/ })).toBeTruthy();

    backend.answer('detect_calculator', NO_CALCULATOR);
    press('Refresh');
    await flush();
    expect(screen.getByText('Calculator Not Connected')).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();

    backend.answer('detect_calculator', CALCULATOR);
    vi.advanceTimersByTime(3000);
    await flush();
    expect(filter().value).toBe('str');
    expect(screen.getByText('1 selected')).toBeTruthy();
    expect(screen.getByRole('img', { name: /^The calculator's screen/ })).toBeTruthy();
  });

  it('shows what the calculator says about itself beside its contents, leaving out what it did not say', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.answer('get_calculator_info', { ...DETAILS, boot_version: null, hardware_version: null, exam_mode: true });
    await open();
    const panel = () => screen.queryByRole('heading', { name: 'About This Calculator' })?.closest('section') ?? null;
    const items = () =>
      Array.from(panel()?.querySelectorAll('.info-item') ?? []).map((item) => [
        item.querySelector('dt')?.textContent,
        item.querySelector('dd')?.textContent,
      ]);
    expect(items()).toEqual([
      ['Product', 'TI-84 Plus CE Python'],
      ['OS version', '5.8.2.0010'],
      ['Calculator ID', '0A1B2C3D4E5F6071'],
      ['Python', 'Yes'],
      ['Exam mode', 'On'],
      ['Battery', 'Good'],
    ]);
    expect(backend.calls.map((call) => call.cmd)).toEqual([
      'list_calculators',
      'detect_calculator',
      'get_calculator_info',
      'list_variables',
    ]);
    expect(backend.calls.every((call) => !('device' in call.args))).toBe(true);

    // A calculator that cannot say: no panel, and its contents all the same.
    backend.fail('get_calculator_info', 'Protocol error: the calculator did not answer.');
    press('Refresh');
    await flush();
    expect(panel()).toBeNull();
    expect(screen.getByRole('checkbox', { name: 'Select Str1' })).toBeTruthy();
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(warn).toHaveBeenCalledOnce();

    backend.answer('get_calculator_info', DETAILS);
    press('Refresh');
    await flush();
    expect(within(panel()!).getByText('Off')).toBeTruthy();
    backend.answer('detect_calculator', NO_CALCULATOR);
    press('Refresh');
    await flush();
    expect(panel()).toBeNull();
  });

  it("starts each variable's receiving bar from nothing", async () => {
    await open();
    const receives = backend.hold('receive_variable');
    backend.hold('save_files');
    tick('Str1');
    tick('PRGM2');
    press('Save to Computer');
    const bar = () => screen.getByRole('progressbar', { name: 'Receiving' }).getAttribute('aria-valuenow');
    expect(screen.getByText('Receiving PRGM2 (1 of 2)...')).toBeTruthy();
    act(() => backend.emit('transfer-progress', { stage: 'receiving', progress: 0.5, message: '' }));
    act(() => backend.emit('transfer-progress', { stage: 'transferring', progress: 0.9, message: '' }));
    expect(bar()).toBe('50');

    receives[0]!.resolve({ file_name: 'PRGM2.8xp', data_base64: '' });
    await flush();
    expect(screen.getByText('Receiving Str1 (2 of 2)...')).toBeTruthy();
    expect(bar()).toBe('0');
    expect(backend.listenerCount('transfer-progress')).toBe(1);
  });
});

describe('with several calculators', () => {
  const asked = (cmd: string) => backend.calls.filter((call) => call.cmd === cmd).map((call) => call.args.device);

  it('shows the first that can be opened, then the one chosen, each command naming it; no choice carries over', async () => {
    backend.answer('list_calculators', listed(3, { 0: { calculator_id: null, usb_access: 'WrongDriver' } }));
    await open();
    const choice = screen.getByRole('combobox', { name: 'Showing' }) as HTMLSelectElement;
    expect(choice.value).toBe('1-2');
    tick('Str1');
    press('Take Screenshot');
    await flush();
    expect(asked('detect_calculator')).toEqual(['1-2']);
    expect(asked('get_calculator_info')).toEqual(['1-2']);
    expect(asked('list_variables')).toEqual(['1-2']);
    expect(asked('take_screenshot')).toEqual(['1-2']);

    fireEvent.change(choice, { target: { value: '1-3' } });
    await flush();
    expect(asked('list_variables')).toEqual(['1-2', '1-3']);
    expect((screen.getByRole('checkbox', { name: 'Select Str1' }) as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByRole('img', { name: /^The calculator's screen/ })).toBeNull();
    backend.answer('delete_variable', null);
    tick('PRGM2');
    press('Delete');
    press('Delete Variable');
    await flush();
    expect(asked('delete_variable')).toEqual(['1-3']);

    // The one shown stays shown through a refresh, and gives way when it is gone.
    press('Refresh');
    await flush();
    expect(asked('list_variables').at(-1)).toBe('1-3');
    backend.answer('list_calculators', listed(2));
    press('Refresh');
    await flush();
    expect(asked('list_variables').at(-1)).toBe('1-1');
  });
});
