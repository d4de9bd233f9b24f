import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { ClerkProvider } from '@sdk';
import { App } from './App';
import { guardWindowDrops } from './lib/dropGuard';
import './styles/index.css';

guardWindowDrops();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');
createRoot(root).render(
  <StrictMode>
    <ClerkProvider publishableKey={__CLERK_PUBLISHABLE_KEY__}>
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </ClerkProvider>
  </StrictMode>,
);
