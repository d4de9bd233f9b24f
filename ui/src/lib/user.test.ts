import { describe, expect, it } from 'vitest';
import { avatarLetter, displayName, type ProfileLike } from './user';

const email = (emailAddress: string) => ({ primaryEmailAddress: { emailAddress } });

describe('the user block fallbacks', () => {
  it.each<[string, ProfileLike | null, string, string]>([
    ['a full profile', { firstName: 'ada', fullName: 'Ada Lovelace', ...email('x@example.com') }, 'A', 'Ada Lovelace'],
    ['no first name', { fullName: 'Ada Lovelace', ...email('lovelace@example.com') }, 'L', 'Ada Lovelace'],
    ['only an e-mail address', { firstName: null, fullName: null, ...email('grace@example.com') }, 'G', 'grace@example.com'],
    ['blank names', { firstName: '  ', fullName: '', ...email('hopper@example.com') }, 'H', 'hopper@example.com'],
    ['nothing at all', { firstName: null, fullName: null, primaryEmailAddress: null }, 'U', 'User'],
    ['no user', null, 'U', 'User'],
    ['a first name outside the BMP', { firstName: '𝒜da' }, '𝒜', 'User'],
  ])('%s', (_label, user, letter, name) => {
    expect(avatarLetter(user)).toBe(letter);
    expect(displayName(user)).toBe(name);
  });
});
