import { useCallback, useEffect, useState } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { useAuth } from '@sdk';
import { SignInView } from './auth/SignInView';
import { useBackendSession } from './auth/useBackendSession';
import { DemoBadge } from './demo/DemoBadge';
import { MainLayout } from './layout/MainLayout';
import { Splash } from './layout/Splash';
import { isOnboarded, markOnboarded, SHOW_ONBOARDING_EVENT } from './lib/onboarding';
import { OnboardingOverlay } from './onboarding/OnboardingOverlay';
import { Calculator } from './screens/Calculator';
import { Dashboard } from './screens/Dashboard';
import { Settings } from './screens/Settings';
import { Transfer } from './screens/Transfer';

/**
 * Whether the setup guide is showing. `round` grows with every opening, so the guide is mounted
 * afresh (back at its first step) each time.
 */
function useOnboarding(isLoaded: boolean, isSignedIn: boolean) {
  const [state, setState] = useState({ open: false, round: 0 });
  const open = useCallback(() => setState(({ round }) => ({ open: true, round: round + 1 })), []);

  useEffect(() => {
    if (!isLoaded) return;
    if (!isSignedIn) setState((current) => (current.open ? { ...current, open: false } : current));
    else if (!isOnboarded()) open();
  }, [isLoaded, isSignedIn, open]);

  useEffect(() => {
    window.addEventListener(SHOW_ONBOARDING_EVENT, open);
    return () => window.removeEventListener(SHOW_ONBOARDING_EVENT, open);
  }, [open]);

  const finish = useCallback(() => {
    markOnboarded();
    setState((current) => ({ ...current, open: false }));
  }, []);

  return { ...state, finish };
}

/** The whole page: the frame, and over it the badge of the demo flavour. */
export function App() {
  return (
    <>
      <Frame />
      <DemoBadge />
    </>
  );
}

/**
 * Splash while the SDK loads, then the sign-in view or the signed-in window; or, when the user chose
 * so on a splash that cannot reach the sign-in service, the window without sign-in.
 */
function Frame() {
  const { isLoaded, isSignedIn, getToken } = useAuth();
  const [withoutSignIn, setWithoutSignIn] = useState(false);
  const signedIn = isSignedIn === true;
  // Without sign-in the frame stays as chosen until "Try Again" reloads the page, even should the SDK
  // load meanwhile: the back end then hears nothing of the session (no login, no logout).
  const sessionKnown = isLoaded && !withoutSignIn;
  useBackendSession(sessionKnown, signedIn, getToken);
  const onboarding = useOnboarding(sessionKnown, signedIn);
  const chooseWithoutSignIn = useCallback(() => setWithoutSignIn(true), []);

  if (withoutSignIn) return <FrameWithoutSignIn />;
  if (!isLoaded) return <Splash onUseWithoutSignIn={chooseWithoutSignIn} />;

  if (!signedIn) {
    return (
      <Routes>
        <Route path="/login" element={<SignInView />} />
        <Route path="*" element={<Navigate to="/login" replace />} />
      </Routes>
    );
  }

  return (
    <>
      <div className="frame" inert={onboarding.open}>
        <Routes>
          <Route element={<MainLayout />}>
            <Route path="/dashboard" element={<Dashboard />} />
            <Route path="/calculator" element={<Calculator />} />
            <Route path="/transfer" element={<Transfer />} />
            <Route path="/settings" element={<Settings />} />
          </Route>
          <Route path="*" element={<Navigate to="/dashboard" replace />} />
        </Routes>
      </div>
      {onboarding.open && <OnboardingOverlay key={onboarding.round} onFinish={onboarding.finish} />}
    </>
  );
}

/**
 * The window without sign-in: the Dashboard's calculator and driver cards and the Calculator screen,
 * whose commands need no account; every other path leads to the Dashboard.
 */
function FrameWithoutSignIn() {
  return (
    <div className="frame">
      <Routes>
        <Route element={<MainLayout withoutSignIn />}>
          <Route path="/dashboard" element={<Dashboard withoutSignIn />} />
          <Route path="/calculator" element={<Calculator withoutSignIn />} />
        </Route>
        <Route path="*" element={<Navigate to="/dashboard" replace />} />
      </Routes>
    </div>
  );
}
