/*
 * Keeps an acting user and a count of open scopes per thread; nested scopes each restore the user
 * they replaced, so they must close in reverse order.
 */
#include "foundation/foundationservices.h"

#include "foundation/zrc_workinformation_manager.h"

namespace {
thread_local QString t_actingUser;
thread_local int t_actingScopes = 0;
}

QString OperationRecord_Interface::actingUser()
{
    return t_actingUser;
}

QString OperationRecord_Interface::recordUser()
{
    // The count decides, not the name: an open scope with an empty user yields empty.
    if (t_actingScopes > 0)
        return t_actingUser;
    return QString::fromStdString(ZRC_WorkInformation_Manager::getInstance()->get_working_info().user_id);
}

OperationRecord_Interface::ActingUserScope::ActingUserScope(const QString& user) : m_previous(t_actingUser)
{
    t_actingUser = user;
    ++t_actingScopes;
}

OperationRecord_Interface::ActingUserScope::~ActingUserScope()
{
    t_actingUser = m_previous;
    --t_actingScopes;
}
