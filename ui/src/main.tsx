import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import './styles/app.css';

const element = document.getElementById('root');
if (!element) throw new Error('root element missing');
createRoot(element).render(<App />);
