import { StrictMode, useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, type CalculatorInfo } from './bridge';
import './styles.css';

type Detection =
  | { state: 'checking' }
  | { state: 'done'; info: CalculatorInfo }
  | { state: 'failed'; error: string };

function CalculatorStatus({ detection }: { detection: Detection }) {
  switch (detection.state) {
    case 'checking':
      return <p className="status">Looking for a calculator…</p>;
    case 'failed':
      return (
        <p className="status status-error" role="alert">
          {detection.error}
        </p>
      );
    case 'done': {
      const { info } = detection;
      if (!info.connected) return <p className="status">Not connected</p>;
      return (
        <dl className="status status-connected">
          <dt>Connected</dt>
          <dd>{info.model}</dd>
          <dt>Calculator ID</dt>
          <dd>{info.calculator_id}</dd>
          {info.os_version && (
            <>
              <dt>OS version</dt>
              <dd>{info.os_version}</dd>
            </>
          )}
        </dl>
      );
    }
  }
}

function App() {
  const [detection, setDetection] = useState<Detection>({ state: 'checking' });
  // Only the latest request may update the page: an older answer arriving late is dropped.
  const latest = useRef(0);

  const detect = useCallback(() => {
    const request = ++latest.current;
    setDetection({ state: 'checking' });
    invoke<CalculatorInfo>('detect_calculator').then(
      (info) => {
        if (request === latest.current) setDetection({ state: 'done', info });
      },
      (error: string) => {
        if (request === latest.current) setDetection({ state: 'failed', error });
      },
    );
  }, []);

  useEffect(() => {
    detect();
    return () => {
      latest.current++;
    };
  }, [detect]);

  return (
    <main className="app">
      <header>
        <h1>Corvane</h1>
        <p className="tagline">TI-84 CAS Desktop Companion</p>
      </header>
      <section className="card" aria-live="polite">
        <h2>Calculator</h2>
        <CalculatorStatus detection={detection} />
        <button type="button" onClick={detect} disabled={detection.state === 'checking'}>
          Refresh
        </button>
      </section>
    </main>
  );
}

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
