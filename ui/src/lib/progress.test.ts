import { describe, expect, it } from 'vitest';
import { litSegments, percentOf, stageGradient } from './progress';

describe('percentOf', () => {
  it.each([
    [0, 0],
    [0.004, 0],
    [0.005, 1],
    [0.125, 13],
    [0.145, 15], // 14.499999… in binary, still a half
    [0.285, 29],
    [0.42, 42],
    [0.994, 99],
    [0.995, 100],
    [1, 100],
    // outside 0..1 nothing may leave the track
    [-0.3, 0],
    [1.7, 100],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('%d → %d%%', (progress, percent) => {
    expect(percentOf(progress)).toBe(percent);
  });
});

describe('litSegments', () => {
  it.each([
    ['preparing', [true, false, false, false, false]],
    ['downloading', [true, true, false, false, false]],
    ['verifying', [true, true, true, false, false]],
    ['transferring', [true, true, true, true, false]],
    ['complete', [true, true, true, true, true]],
    ['handshake', [false, false, false, false, false]],
    ['connecting', [false, false, false, false, false]],
    ['retrying', [false, false, false, false, false]],
    ['error', [false, false, false, false, false]],
    ['', [false, false, false, false, false]],
  ])('%s', (stage, lit) => {
    expect(litSegments(stage)).toEqual(lit);
  });
});

describe('stageGradient', () => {
  it.each([
    ['preparing', '#6b7280', '#9ca3af'],
    ['handshake', '#3b82f6', '#60a5fa'],
    ['downloading', '#a855f7', '#c084fc'],
    ['verifying', '#f59e0b', '#fbbf24'],
    ['complete', '#10b981', '#34d399'],
    ['transferring', 'var(--brand-500)', 'var(--brand-400)'],
    ['retrying', 'var(--brand-500)', 'var(--brand-400)'],
    ['toString', 'var(--brand-500)', 'var(--brand-400)'],
  ])('%s runs from %s to %s', (stage, from, to) => {
    expect(stageGradient(stage)).toBe(`linear-gradient(to right, ${from}, ${to})`);
  });
});
