// The back end's command surface as the page sees it: every command's name and argument keys, and
// the one event's name, are written here once; screens call these functions, never `invoke` itself.
import { invoke, listen } from './bridge';
import { noteDriverPlatform } from './lib/driverPlatform';

/** The signed-in user; absent optional members arrive as null. */
export interface UserInfo {
  id: string;
  email: string;
  first_name: string | null;
  last_name: string | null;
  image_url: string | null;
}

/** What `login` and `get_auth_status` answer. */
export interface AuthStatus {
  authenticated: boolean;
  user: UserInfo | null;
}

/** What `detect_calculator` answers. The identity and OS version may be empty or left out. */
export interface CalculatorInfo {
  connected: boolean;
  model: string;
  calculator_id?: string;
  os_version?: string;
}

/** The driver's state: one of four words, or `{Error: text}` when the check itself failed. */
export type DriverState = 'Ready' | 'WrongDriver' | 'NoDevice' | 'NotRequired' | { Error: string };

/** What `check_driver_status` and `fix_driver` answer. `platform` names the back end's system. */
export interface DriverStatus {
  state: DriverState;
  platform: string;
  detail: string;
}

/** The payload of a `transfer-progress` event. */
export interface TransferProgress {
  stage: string;
  progress: number;
  message: string;
}

export const TRANSFER_PROGRESS_EVENT = 'transfer-progress';

export const login = (token: string) => invoke<AuthStatus>('login', { token });
export const logout = () => invoke<null>('logout');
export const getAuthStatus = () => invoke<AuthStatus>('get_auth_status');
export const getAuthToken = () => invoke<string | null>('get_auth_token');
export const getUserInfo = () => invoke<UserInfo | null>('get_user_info');

/** What `demo_sign_in` answers: a session token that `login` accepts in demo mode. */
export interface DemoToken {
  token: string;
}

/** Demo mode only: a session token for this identity; the names may be empty. */
export const demoSignIn = (email: string, firstName: string, lastName: string) =>
  invoke<DemoToken>('demo_sign_in', { email, firstName, lastName });

export const detectCalculator = () => invoke<CalculatorInfo>('detect_calculator');
export const getCalculatorId = () => invoke<string>('get_calculator_id');
/** `data` goes out as a plain array of byte values (a typed array would not survive JSON). */
export const sendFile = (name: string, data: ArrayLike<number>) =>
  invoke<null>('send_file', { name, data: Array.from(data) });
export const transferApp = (appId: string) => invoke<null>('transfer_app', { appId });

// Each driver answer also tells which platform's wording the page uses (lib/driverPlatform.ts).
export const checkDriverStatus = () => invoke<DriverStatus>('check_driver_status').then(noteDriverPlatform);
export const fixDriver = () => invoke<DriverStatus>('fix_driver').then(noteDriverPlatform);

/** Calls `callback` with every `transfer-progress` payload; returns a function that stops it. */
export const onTransferProgress = (callback: (progress: TransferProgress) => void) =>
  listen<TransferProgress>(TRANSFER_PROGRESS_EVENT, callback);
