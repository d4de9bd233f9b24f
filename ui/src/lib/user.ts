// How the signed-in user is named when parts of the profile are missing.

/** The profile fields we read from the authentication SDK. */
export interface ProfileLike {
  imageUrl?: string | null | undefined;
  firstName?: string | null | undefined;
  fullName?: string | null | undefined;
  primaryEmailAddress?: { emailAddress?: string | null | undefined } | null | undefined;
}

export function primaryEmail(user: ProfileLike | null | undefined): string {
  return user?.primaryEmailAddress?.emailAddress?.trim() ?? '';
}

/** Full name, else the e-mail address, else "User". */
export function displayName(user: ProfileLike | null | undefined): string {
  return user?.fullName?.trim() || primaryEmail(user) || 'User';
}

/** One upper-case letter: from the first name, else the e-mail address, else "U". */
export function avatarLetter(user: ProfileLike | null | undefined): string {
  const source = user?.firstName?.trim() || primaryEmail(user);
  // Array.from keeps a letter outside the Basic Multilingual Plane whole.
  const first = Array.from(source)[0];
  return first ? first.toUpperCase() : 'U';
}
