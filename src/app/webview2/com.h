// Plain-C++ COM for the WebView2 window: an owning interface pointer, and the completion and
// event handlers WebView2 calls back, each made from a lambda. Handlers are called on the
// thread that registered them (the window's UI thread); their reference count is atomic
// all the same, because WebView2 may release them from its own threads.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include <windows.h>

#include "app/webview2/webview2_uuids.h"

namespace velk::app::webview2 {

// Owns one reference to a COM object.
template<typename Interface>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(Interface* adopted)
        : m_pointer(adopted)
    {
    }
    ComRef(const ComRef& other)
        : m_pointer(other.m_pointer)
    {
        if (m_pointer)
            m_pointer->AddRef();
    }
    ComRef& operator=(ComRef other)
    {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset()
    {
        if (m_pointer)
            m_pointer->Release();
        m_pointer = nullptr;
    }
    // For out-parameters: releases what is held and answers the slot to fill.
    Interface** put()
    {
        reset();
        return &m_pointer;
    }
    Interface* get() const { return m_pointer; }
    Interface* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

    // The same object as another interface, or empty when it has none.
    template<typename Other>
    ComRef<Other> query() const
    {
        ComRef<Other> other;
        if (m_pointer)
            m_pointer->QueryInterface(__uuidof(Other), reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    Interface* m_pointer = nullptr;
};

namespace detail {

template<typename Method>
struct InvokeSignature;
template<typename Class, typename... Arguments>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Arguments...)> {
    using Function = std::function<HRESULT(Arguments...)>;
};

template<typename Interface, typename Method>
class Handler;
template<typename Interface, typename... Arguments>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Arguments...)> function)
        : m_function(std::move(function))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, __uuidof(Interface))) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return m_function(arguments...); }

private:
    std::atomic<ULONG> m_references = 1;
    std::function<HRESULT(Arguments...)> m_function;
};

}  // namespace detail

// A handler object for Interface (one of WebView2's *Handler interfaces) that runs function;
// the caller owns the one reference.
template<typename Interface, typename Function>
ComRef<Interface> make_handler(Function function)
{
    using Method = decltype(&Interface::Invoke);
    return ComRef<Interface>(new detail::Handler<Interface, Method>(
        typename detail::InvokeSignature<Method>::Function(std::move(function))));
}

}  // namespace velk::app::webview2
