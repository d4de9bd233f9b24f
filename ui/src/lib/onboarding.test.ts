import { describe, expect, it, vi } from 'vitest';
import { clearOnboarded, isOnboarded, markOnboarded, ONBOARDED_KEY } from './onboarding';

function memory(initial?: string) {
  const items = new Map<string, string>(initial === undefined ? [] : [[ONBOARDED_KEY, initial]]);
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

const broken = {
  getItem: () => {
    throw new Error('SecurityError');
  },
  setItem: () => {
    throw new Error('QuotaExceededError');
  },
  removeItem: () => {
    throw new Error('SecurityError');
  },
};

describe('the onboarding flag', () => {
  it.each([
    [undefined, false],
    ['1', true],
    ['true', false],
    ['0', false],
    [' 1', false],
  ])('stored value %j counts as finished: %s', (value, finished) => {
    expect(isOnboarded(memory(value))).toBe(finished);
  });

  it('is written as "1" and removed again', () => {
    const storage = memory('true');
    markOnboarded(storage);
    expect(storage.items.get(ONBOARDED_KEY)).toBe('1');
    clearOnboarded(storage);
    expect(storage.items.has(ONBOARDED_KEY)).toBe(false);
  });

  it('treats a storage that refuses as "not finished" without throwing', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(isOnboarded(broken)).toBe(false);
    expect(() => markOnboarded(broken)).not.toThrow();
    expect(() => clearOnboarded(broken)).not.toThrow();
  });

  it("uses the web view's local storage by default", () => {
    localStorage.removeItem(ONBOARDED_KEY);
    expect(isOnboarded()).toBe(false);
    markOnboarded();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe('1');
    expect(isOnboarded()).toBe(true);
    clearOnboarded();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
  });
});
