import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, listed, type FakeBackend } from '../test-support/backend';
import { flush } from '../test-support/render';
import { ProgressView } from './ProgressView';
import { startLabel, Transfer } from './Transfer';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  backend = installBackend({ list_calculators: listed(1) });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__CORVANE__;
});

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const choose = (name: string) => fireEvent.click(screen.getByRole('radio', { name: new RegExp(`^${name}`) }));

async function open() {
  render(<Transfer />);
  await flush();
}

describe('the start button', () => {
  it.each([
    [false, undefined, 'Connect Calculator First'],
    [false, 'QuillBox', 'Connect Calculator First'],
    [true, undefined, 'Select an App'],
    [true, 'Lumenpad+', 'Transfer Lumenpad+'],
  ])('connected %s, chosen %s → %s', (connected, name, label) => {
    expect(startLabel(connected, name)).toBe(label);
  });

  it('stays disabled without a calculator even with an app chosen, and follows the poll', async () => {
    backend.answer('list_calculators', []);
    await open();
    expect(screen.getByText('Calculator Not Connected')).toBeTruthy();
    choose('QuillBox');
    expect(screen.getByRole('button', { name: 'Connect Calculator First' })).toHaveProperty('disabled', true);

    // A calculator on the bus that cannot be opened yet is not one to transfer to.
    backend.answer('list_calculators', listed(1, { 0: { calculator_id: null, usb_access: 'WrongDriver' } }));
    vi.advanceTimersByTime(3000);
    await flush();
    expect(screen.getByText('Calculator Not Connected')).toBeTruthy();

    backend.answer('list_calculators', listed(1));
    vi.advanceTimersByTime(3000);
    await flush();
    expect(screen.queryByText('Calculator Not Connected')).toBeNull();
    expect(screen.getByRole('button', { name: 'Transfer QuillBox' })).toHaveProperty('disabled', false);
  });

  it('offers the apps as one choice group named "app"', async () => {
    await open();
    const radios = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(radios.map((radio) => [radio.name, radio.value])).toEqual([
      ['app', 'quillbox'],
      ['app', 'lumenpad'],
    ]);
    expect(screen.getByRole('button', { name: 'Select an App' })).toHaveProperty('disabled', true);
  });
});

describe('a transfer', () => {
  it('runs to success without polling, then "Transfer Another App" clears the choice', async () => {
    await open();
    const transfers = backend.hold('transfer_app');
    choose('Lumenpad+');
    press('Transfer Lumenpad+');
    expect(backend.calls.at(-1)).toEqual({ cmd: 'transfer_app', args: { appId: 'lumenpad' } });
    expect(screen.getByText('Do not disconnect your calculator during the transfer.')).toBeTruthy();
    expect(screen.getByTestId('progress-percent').textContent).toBe('0%');

    const looks = backend.count('list_calculators');
    vi.advanceTimersByTime(30_000);
    await flush();
    expect(backend.count('list_calculators')).toBe(looks);

    transfers[0]!.resolve(null);
    await flush();
    expect(screen.getByText('Transfer Complete!')).toBeTruthy();
    expect(backend.count('list_calculators')).toBe(looks + 1);
    press('Transfer Another App');
    expect(screen.getByRole('button', { name: 'Select an App' })).toBeTruthy();
    expect((screen.getAllByRole('radio') as HTMLInputElement[]).some((radio) => radio.checked)).toBe(false);
  });

  it('shows a failure classified, with its raw text; "Retry" runs the same app even when unplugged', async () => {
    await open();
    backend.fail('transfer_app', 'Not authenticated. Please log in first.');
    choose('QuillBox');
    press('Transfer QuillBox');
    await flush();
    expect(screen.getByText('Session expired')).toBeTruthy();
    expect(screen.getByText('Your sign-in session has expired. Sign out and sign back in to continue.')).toBeTruthy();
    expect(screen.getByText('Not authenticated. Please log in first.').classList.contains('selectable')).toBe(true);

    backend.answer('list_calculators', []);
    vi.advanceTimersByTime(3000);
    await flush();
    expect(screen.getByText('Calculator Not Connected')).toBeTruthy();

    backend.answer('transfer_app', null);
    press('Retry');
    await flush();
    expect(backend.calls.filter((call) => call.cmd === 'transfer_app').map((call) => call.args)).toEqual([
      { appId: 'quillbox' },
      { appId: 'quillbox' },
    ]);
    expect(screen.getByText('Transfer Complete!')).toBeTruthy();
  });

  it('"Cancel" after a failure goes back to an empty choice', async () => {
    await open();
    backend.fail('transfer_app', 'Download failed (500): oops');
    choose('QuillBox');
    press('Transfer QuillBox');
    await flush();
    press('Cancel');
    expect(screen.getByRole('button', { name: 'Select an App' })).toBeTruthy();
  });
});

describe('the progress view', () => {
  const segments = () => screen.getAllByTestId('progress-segment').map((segment) => segment.dataset.lit);
  const fill = () => screen.getByTestId('progress-fill');
  const emit = (stage: string, progress: number, message: string) =>
    act(() => backend.emit('transfer-progress', { stage, progress, message }));

  it('starts at "Initializing...", 0 % and the first segment lit', () => {
    render(<ProgressView />);
    expect(screen.getByText('Initializing...')).toBeTruthy();
    expect(fill().style.width).toBe('0%');
    expect(screen.getByTestId('progress-percent').textContent).toBe('0%');
    expect(segments()).toEqual(['true', 'false', 'false', 'false', 'false']);
    expect(screen.queryByTestId('progress-glow')).toBeNull();
  });

  it.each([
    ['downloading', 0.125, '13%', ['true', 'true', 'false', 'false', 'false'], false],
    ['transferring', 0.42, '42%', ['true', 'true', 'true', 'true', 'false'], true],
    ['handshake', 0.3, '30%', ['false', 'false', 'false', 'false', 'false'], false],
    ['retrying', 0.6, '60%', ['false', 'false', 'false', 'false', 'false'], false],
    ['complete', 1, '100%', ['true', 'true', 'true', 'true', 'true'], false],
  ])('draws %s at %d', (stage, progress, percent, lit, glow) => {
    render(<ProgressView />);
    emit(stage, progress, `Now ${stage}`);
    expect(screen.getByText(`Now ${stage}`)).toBeTruthy();
    expect(fill().style.width).toBe(percent);
    expect(screen.getByTestId('progress-percent').textContent).toBe(percent);
    expect(segments()).toEqual(lit);
    const glowElement = screen.queryByTestId('progress-glow');
    expect(glowElement !== null).toBe(glow);
    if (glowElement) expect(glowElement.style.left).toBe(`calc(${percent} - 12px)`);
    expect(document.querySelector('.progress-check') !== null).toBe(stage === 'complete');
    expect(document.querySelector('.progress-message .spinner') !== null).toBe(stage !== 'complete');
  });

  it('follows the latest event, even backwards, and stops listening when removed', () => {
    const view = render(<ProgressView />);
    emit('transferring', 0.8, 'Sending');
    emit('error', 0, 'USB transfer failed');
    expect(fill().style.width).toBe('0%');
    expect(screen.getByText('USB transfer failed')).toBeTruthy();
    expect(segments()).toEqual(['false', 'false', 'false', 'false', 'false']);
    expect(backend.listenerCount('transfer-progress')).toBe(1);
    view.unmount();
    expect(backend.listenerCount('transfer-progress')).toBe(0);
  });
});

describe('with three calculators', () => {
  const transfers = () => backend.calls.filter((call) => call.cmd === 'transfer_app').map((call) => call.args);
  const rows = () => screen.getAllByTestId('set-row').map((row) => [row.dataset.device, row.dataset.status]);

  beforeEach(() => {
    backend.answer('list_calculators', listed(3));
  });

  it('sends a single transfer to the calculator chosen, the first that can be opened until then', async () => {
    backend.answer('list_calculators', listed(3, { 0: { calculator_id: null, usb_access: 'WrongDriver' } }));
    backend.answer('transfer_app', null);
    await open();
    const target = screen.getByRole('combobox', { name: 'Transfers go to' }) as HTMLSelectElement;
    expect(target.value).toBe('1-2');
    expect(Array.from(target.options).map((option) => option.text)).toEqual([
      'TI-84 Plus CE · USB port 1-1 (not ready)',
      'ID 0A1B2C3D02 · USB port 1-2',
      'ID 0A1B2C3D03 · USB port 1-3',
    ]);
    choose('QuillBox');
    press('Transfer QuillBox');
    await flush();
    press('Transfer Another App');
    fireEvent.change(target, { target: { value: '1-3' } });
    choose('QuillBox');
    press('Transfer QuillBox');
    await flush();
    expect(transfers()).toEqual([
      { appId: 'quillbox', device: '1-2' },
      { appId: 'quillbox', device: '1-3' },
    ]);
  });

  it('a failure before sending fails every row with one reason; "Retry failed" asks the failed ones again', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open();
    backend.fail('transfer_app', 'Not authenticated. Please log in first.');
    choose('Lumenpad+');
    press('Install on all 3 calculators');
    await flush();
    expect(logged).toHaveBeenCalledWith('Sending to several calculators failed:', 'Not authenticated. Please log in first.');
    logged.mockRestore();
    expect(transfers()).toEqual([{ appId: 'lumenpad', devices: ['1-1', '1-2', '1-3'] }]);
    expect(screen.getByTestId('error-panel').textContent).toContain('Session expired');
    expect(rows()).toEqual([
      ['1-1', 'failed'],
      ['1-2', 'failed'],
      ['1-3', 'failed'],
    ]);
    expect(screen.getAllByText('Not installed')).toHaveLength(3);
    expect(screen.getByRole('status').textContent).toBe('0 installed, 3 failed');

    const rounds = backend.hold('transfer_app');
    press('Retry failed');
    expect(screen.queryByTestId('error-panel')).toBeNull();
    expect(screen.getByText('Installing Lumenpad+ on 3 calculators')).toBeTruthy();
    rounds[0]!.resolve({
      results: [
        { device: '1-1', ok: true, error: null },
        { device: '1-2', ok: true, error: null },
        { device: '1-3', ok: false, error: 'TI-84 Plus CE not found. Please connect your calculator.' },
      ],
    });
    await flush();
    expect(screen.getByRole('status').textContent).toBe('2 installed, 1 failed');
    expect(screen.getByText('Failed: Calculator not connected')).toBeTruthy();

    backend.answer('transfer_app', { results: [{ device: '1-3', ok: true, error: null }] });
    press('Retry failed');
    await flush();
    expect(transfers().at(-1)).toEqual({ appId: 'lumenpad', devices: ['1-3'] });
    expect(screen.getByRole('status').textContent).toBe('3 installed');
    expect(screen.queryByRole('button', { name: 'Retry failed' })).toBeNull();
    press('Transfer Another App');
    expect(screen.getByRole('button', { name: 'Select an App' })).toBeTruthy();
  });
});
